// The worker that runs tool calls beside the reading of the input, so that a slow call holds up
// only the calls after it, never the requests the server answers at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "mcp/rpc/message_writer.h"
#include "mcp/rpc/request_id.h"

namespace quillmar::mcp {

// Runs submitted calls on a thread of its own, one at a time, in the order submitted, and writes
// each one's answer. A call cancelled while it waits never runs; one cancelled while it runs sees
// its stop token signalled, and its answer is dropped. Either way nothing is written for it.
class CallWorker {
  public:
    // One call: the answer line to write. `cancel` is signalled when the call is cancelled while
    // it runs; the call should then return soon (what it returns is not written).
    using Call = std::function<std::string(std::stop_token cancel)>;

    explicit CallWorker(MessageWriter& writer);
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;
    // Runs every call still waiting, then ends the thread: input that ends after a call still
    // gets its answer.
    ~CallWorker();

    void submit(RequestId id, Call call);
    // Cancels every waiting or running call with this id; an id that is neither is ignored (its
    // answer may already be written).
    void cancel(const RequestId& id);

  private:
    struct Job {
        RequestId id;
        Call call;
        std::stop_source stop;
    };

    void run();

    MessageWriter& writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    std::optional<std::pair<RequestId, std::stop_source>> running_;
    bool closing_ = false;
    std::thread thread_;  // last: it starts once everything it uses exists
};

}  // namespace quillmar::mcp
