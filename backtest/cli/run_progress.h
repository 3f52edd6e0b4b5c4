// Progress of a long run on standard error: bars (or a sweep's runs) done, how many a second and
// the time left, on one line rewritten in place. Only on a terminal and only once the run has taken
// about a second, so pipes, files and CI logs never see it. A watcher thread reads the engine's
// processed-bar counter; the run itself is not touched.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace quillmar {

class RunProgress {
  public:
    // Starts watching `processed` (of `total` bars) when `out` is a terminal; does nothing else.
    RunProgress(std::uint64_t total, const std::atomic<std::uint64_t>& processed, std::FILE* out);
    // The same for a total that becomes known while the work runs (0 until then), counted in
    // `unit` ("runs").
    RunProgress(const std::atomic<std::uint64_t>& total,
                const std::atomic<std::uint64_t>& processed, std::FILE* out, const char* unit);
    // Stops and clears the line.
    ~RunProgress();
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // Stops watching and clears the line if one was shown; later calls do nothing.
    void stop();

  private:
    void watch();

    std::atomic<std::uint64_t> fixed_total_{0};
    const std::atomic<std::uint64_t>& total_;
    const std::atomic<std::uint64_t>& processed_;
    const char* unit_ = "bars";
    std::FILE* out_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool shown_ = false;
    std::thread watcher_;
};

}  // namespace quillmar
