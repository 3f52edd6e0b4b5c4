#include "mcp/rpc/call_relay.h"

namespace quillmar::mcp {

bool CallRelay::wait_to_read() {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [this] { return reading_free_ || input_ended_; });
    if (input_ended_) return false;
    reading_free_ = false;
    return true;
}

bool CallRelay::submit(RequestId id, Call call) {
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(Job{std::move(id), std::move(call), std::stop_source()});
        if (calls_running_) return false;
        calls_running_ = true;
        reading_free_ = true;
    }
    turn_.notify_one();
    return true;
}

void CallRelay::run_calls() {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        running_.emplace(job.id, job.stop);
        lock.unlock();
        const std::string answer = job.call(job.stop.get_token());
        lock.lock();
        running_.reset();
        if (job.stop.stop_requested()) continue;
        lock.unlock();
        writer_.write(answer);
        lock.lock();
    }
    calls_running_ = false;
}

void CallRelay::cancel(const RequestId& id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [&id](const Job& job) { return job.id == id; });
    // Runs the call's stop callbacks here, on the reading thread (closing a socket, say).
    if (running_ && running_->first == id) running_->second.request_stop();
}

void CallRelay::end_input() {
    {
        const std::lock_guard lock(mutex_);
        input_ended_ = true;
    }
    turn_.notify_all();
}

}  // namespace quillmar::mcp
