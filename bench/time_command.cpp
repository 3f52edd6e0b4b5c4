// Runs a command a few times and prints its wall time and peak resident memory, so the figures of
// a whole-program benchmark come from the kernel's own accounting (wait4) rather than a guess.
//
//   time_command [--repeat N] [--per N] [--label TEXT] -- program args...
// With --per N the output also gives N ÷ wall time (e.g. bars per second).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int repeat = 3;
    double per = 0.0;
    std::string label = "command";
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--per") == 0 && i + 1 < argc)
            per = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--label") == 0 && i + 1 < argc)
            label = argv[++i];
    }
    if (i + 1 >= argc) {
        std::fputs("usage: time_command [--repeat N] [--per N] [--label TEXT] -- program args...\n",
                   stderr);
        return 2;
    }
    char** command = argv + i + 1;

    std::vector<double> seconds;
    long peak_kib = 0;
    for (int run = 0; run < std::max(repeat, 1); ++run) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, STDOUT_FILENO);
            execvp(command[0], command);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
        if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
            std::fprintf(stderr, "%s: command failed (status %d)\n", label.c_str(), status);
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    double best = seconds.front();
    double median = seconds[seconds.size() / 2];
    std::printf("%s: wall best %.3f s, median %.3f s over %zu runs", label.c_str(), best, median,
                seconds.size());
    if (per > 0) std::printf(", %.0f per second (median)", per / median);
    std::printf(", peak memory %.1f MiB\n", static_cast<double>(peak_kib) / 1024.0);
    return 0;
}
