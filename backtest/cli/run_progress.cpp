#include "backtest/cli/run_progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRefresh = std::chrono::milliseconds(250);

}  // namespace

RunProgress::RunProgress(std::uint64_t total, const std::atomic<std::uint64_t>& processed,
                         std::FILE* out)
    : fixed_total_(total), total_(fixed_total_), processed_(processed), out_(out) {
    if (::isatty(::fileno(out)) == 1) watcher_ = std::thread([this] { watch(); });
}

RunProgress::RunProgress(const std::atomic<std::uint64_t>& total,
                         const std::atomic<std::uint64_t>& processed, std::FILE* out,
                         const char* unit)
    : total_(total), processed_(processed), unit_(unit), out_(out) {
    if (::isatty(::fileno(out)) == 1) watcher_ = std::thread([this] { watch(); });
}

RunProgress::~RunProgress() {
    stop();
}

void RunProgress::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    if (shown_) {
        std::fputs("\r\x1b[K", out_);
        std::fflush(out_);
        shown_ = false;
    }
}

void RunProgress::watch() {
    const auto started = Clock::now();
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, kQuietStart, [this] { return stopping_; })) return;
    do {
        const std::uint64_t done = processed_.load(std::memory_order_relaxed);
        const std::uint64_t total = std::max(total_.load(std::memory_order_relaxed), done);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
        const double left = rate > 0.0 ? static_cast<double>(total - done) / rate : 0.0;
        // Slow things (a sweep's runs) keep a decimal of their rate.
        std::fprintf(out_, "\r%llu of %llu %s, %.*f %s/s, %.0f s left\x1b[K",
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                     unit_, rate < 10.0 ? 1 : 0, rate, unit_, left);
        std::fflush(out_);
        shown_ = true;
    } while (!wake_.wait_for(lock, kRefresh, [this] { return stopping_; }));
}

}  // namespace quillmar
