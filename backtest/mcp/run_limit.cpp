#include "backtest/mcp/run_limit.h"

#include <condition_variable>
#include <mutex>

namespace quillmar {

RunLimit::RunLimit(std::stop_token client_cancel, std::chrono::milliseconds limit)
    : on_client_cancel_(std::move(client_cancel),
                        std::function<void()>([this] { cancel_ = true; })),
      clock_([this, limit](std::stop_token run_ended) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          // Returns early only when the run ends (the jthread's stop is requested on join).
          wake.wait_for(lock, run_ended, limit, [] { return false; });
          if (run_ended.stop_requested()) return;
          time_limit_reached_ = true;
          cancel_ = true;
      }) {}

}  // namespace quillmar
