/*
 * Runs queued calls in turn on a thread of its own. The queue and the running call are shared
 * under mutex_, while calls and writes happen outside it, so submitting and cancelling go on
 * meanwhile.
 */
#include "mcp/rpc/call_worker.h"

namespace quillmar::mcp {

CallWorker::CallWorker(MessageWriter& writer) : writer_(writer), thread_([this] { run(); }) {}

CallWorker::~CallWorker() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CallWorker::submit(RequestId id, Call call) {
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(Job{std::move(id), std::move(call), std::stop_source()});
    }
    wake_.notify_one();
}

void CallWorker::cancel(const RequestId& id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [&id](const Job& job) { return job.id == id; });
    // Runs the call's stop callbacks here, on the caller's thread (closing a socket, say).
    if (running_ && running_->first == id) running_->second.request_stop();
}

void CallWorker::run() {
    for (;;) {
        Job job{RequestId::null(), {}, std::stop_source(std::nostopstate)};
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
            // Tested instead of closing_, so a closing worker leaves only once the queue is empty.
            if (waiting_.empty()) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
            // The copied stop source shares its state with job.stop, so cancel reaches the call
            // through running_.
            running_.emplace(job.id, job.stop);
        }
        const std::string answer = job.call(job.stop.get_token());
        bool cancelled = false;
        {
            const std::lock_guard lock(mutex_);
            // Read under the lock that also clears running_: a cancel either comes before and
            // drops the answer, or finds nothing.
            cancelled = job.stop.stop_requested();
            running_.reset();
        }
        if (!cancelled) writer_.write(answer);
    }
}

}  // namespace quillmar::mcp
