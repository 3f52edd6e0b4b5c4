// A sweep in this process: 64 combinations of the EMA-cross example (fast 4..11 x slow 20..27)
// over 100000 synthetic bars with the worker count given (default: 1, then 2, each in a child
// process so each peak memory is its own). Prints runs per second, the speed-up over one worker
// and the peak resident memory; a figure to read, never a timed test.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backtest/sweep/sweep_run.h"
#include "tests/test_paths.h"

namespace {

double sweep_seconds(unsigned jobs) {
    std::ifstream file(std::string(quillmar::test_paths::kSourceDir) + "/examples/ema_cross.lua",
                       std::ios::binary);
    std::stringstream source;
    source << file.rdbuf();
    const quillmar::PreparedStrategy strategy = quillmar::prepare_strategy(
        source.str(), quillmar::ScriptLimits{}, quillmar::ScriptPrint::Silent);
    quillmar::SweepRequest request;
    request.strategy_name = "ema_cross.lua";
    request.bars = quillmar::SweepSyntheticBars{100000};
    request.grid = {{"fast", "4..11"}, {"slow", "20..27"}};
    request.jobs = jobs;
    const std::atomic<bool> never{false};
    quillmar::SweepProgress progress;
    const auto started = std::chrono::steady_clock::now();
    auto result = quillmar::run_sweep(strategy, request, never, progress);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result || result->rows.size() != 64) {
        std::fprintf(stderr, "sweep failed: %s\n",
                     result ? "rows missing" : result.error().message.c_str());
        std::exit(1);
    }
    return seconds;
}

// Runs one measurement in a child: its wall time and peak memory through a pipe.
bool measure(unsigned jobs, double& seconds, long& peak_kib) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const double s = sweep_seconds(jobs);
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        const std::string line = std::to_string(s) + " " + std::to_string(usage.ru_maxrss) + "\n";
        (void)!::write(fds[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[128] = {};
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got > 0 && std::sscanf(buffer, "%lf %ld", &seconds, &peak_kib) == 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
    if (counts.empty()) counts = {1, 2};
    std::printf("sweep of 64 EMA-cross runs over 100000 synthetic bars (%ld cores online)\n",
                ::sysconf(_SC_NPROCESSORS_ONLN));
    double first = 0.0;
    for (unsigned jobs : counts) {
        double seconds = 0.0;
        long peak = 0;
        if (!measure(jobs, seconds, peak)) return 1;
        if (first == 0.0) first = seconds;
        std::printf("  --jobs %u  %7.2f s  %6.2f runs/s  speed-up %.2f  peak %.1f MiB\n", jobs,
                    seconds, 64.0 / seconds, first / seconds, peak / 1024.0);
    }
    return 0;
}
