// Reading a large bar file: writes a CSV of 1,000,000 one-minute bars (every column the reader
// knows, prices with cents, from a deterministic generator of its own) and prints the rate at
// which read_bar_file turns it into bars (in parts, on a few threads), the rate of one parser over
// the same text in memory, and what the bars cost in memory: the heap they hold once read and the
// growth of the peak resident size while reading, per bar. The file is kept for
// tools/bench.sh, which times a whole `quillmar-backtest backtest` over it.
//
//   bar_file_bench FILE [--bars N] [--repeat R]
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "market/bar_csv_writer.h"
#include "market/bar_file.h"

namespace {

using quillmar::Bar;

// A random walk around 43000 with cents, a 64-bit linear congruential generator driving it, so
// the file is the same on every machine.
std::vector<Bar> generated_bars(std::size_t count, std::size_t first) {
    std::vector<Bar> bars(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ first;
    auto next_unit = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    double price = 43000.0 + 2000.0 * std::sin(static_cast<double>(first) * 1e-5);
    for (std::size_t i = 0; i < count; ++i) {
        Bar& bar = bars[i];
        bar.time_ms = 1700000000000 + static_cast<std::int64_t>(first + i) * 60000;
        const double open = std::round(price * 100.0) / 100.0;
        const double close = std::round((price + (next_unit() - 0.5) * 40.0) * 100.0) / 100.0;
        bar.open = open;
        bar.close = close;
        bar.high = std::round((std::max(open, close) + next_unit() * 15.0) * 100.0) / 100.0;
        bar.low = std::round((std::min(open, close) - next_unit() * 15.0) * 100.0) / 100.0;
        bar.buy = std::round(next_unit() * 5000.0) / 1000.0;
        bar.sell = std::round(next_unit() * 5000.0) / 1000.0;
        bar.volume = bar.buy + bar.sell;
        bar.buy_trades = 10 + static_cast<std::uint64_t>(next_unit() * 200.0);
        bar.sell_trades = 10 + static_cast<std::uint64_t>(next_unit() * 200.0);
        bar.trade_count = bar.buy_trades + bar.sell_trades;
        bar.poc = std::round((bar.low + (bar.high - bar.low) * next_unit()) * 100.0) / 100.0;
        price = close;
    }
    return bars;
}

bool write_file(const std::string& path, std::size_t count) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = true;
    constexpr std::size_t kChunk = 100000;
    for (std::size_t first = 0; first < count && ok; first += kChunk) {
        const std::vector<Bar> bars = generated_bars(std::min(kChunk, count - first), first);
        if (first == 0) {
            ok = quillmar::write_bar_csv(out, bars);
        } else {
            // The writer always starts with the header; later chunks go without it.
            std::FILE* piece = std::tmpfile();
            ok = piece != nullptr && quillmar::write_bar_csv(piece, bars);
            if (ok) {
                std::rewind(piece);
                char line[256];
                ok = std::fgets(line, sizeof line, piece) != nullptr;  // the header
                char buffer[1 << 16];
                std::size_t got;
                while (ok && (got = std::fread(buffer, 1, sizeof buffer, piece)) > 0) {
                    ok = std::fwrite(buffer, 1, got, out) == got;
                }
            }
            if (piece != nullptr) std::fclose(piece);
        }
    }
    return std::fclose(out) == 0 && ok;
}

long peak_resident_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small blocks and those mapped on their own
}

// One read before any other, so that the peak resident size grows by what reading takes.
bool print_bytes_per_bar(const std::string& path, std::size_t count) {
    const std::size_t heap_before = heap_in_use();
    const long peak_before = peak_resident_kib();
    auto table = quillmar::read_bar_file(path, {});
    if (!table || table->bars.size() != count) return false;
    const double held = static_cast<double>(heap_in_use() - heap_before);
    const double peak = static_cast<double>(peak_resident_kib() - peak_before) * 1024.0;
    std::printf(
        "bars in memory: %zu bytes per bar as a record, %.1f bytes per bar held after reading, "
        "%.1f bytes per bar of peak resident growth while reading\n",
        sizeof(Bar), held / static_cast<double>(count), peak / static_cast<double>(count));
    return true;
}

double cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void print_rates(const char* what, std::size_t count, std::uintmax_t bytes,
                 std::vector<double>& seconds, std::vector<double>& cpu_seconds) {
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu_seconds.begin(), cpu_seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double cpu_median = cpu_seconds[cpu_seconds.size() / 2];
    std::printf(
        "%s %zu bars, %.1f MiB, median of %zu runs: wall %.3f s (%.2f million rows per second, "
        "%.0f MiB/s), processor %.3f s (%.2f million rows per second)\n",
        what, count, static_cast<double>(bytes) / 1048576.0, seconds.size(), median,
        static_cast<double>(count) / median / 1e6, static_cast<double>(bytes) / 1048576.0 / median,
        cpu_median, static_cast<double>(count) / cpu_median / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: bar_file_bench FILE [--bars N] [--repeat R]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    std::size_t count = 1000000;
    int repeat = 5;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bars") == 0) count = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::atoi(argv[i + 1]);
    }
    if (!write_file(path, count)) {
        std::fprintf(stderr, "bar_file_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    const auto bytes = std::filesystem::file_size(path);
    if (!print_bytes_per_bar(path, count)) {
        std::fprintf(stderr, "bar_file_bench: cannot read %s back\n", path.c_str());
        return 1;
    }

    // Wall time, and the process's processor time, which a busy shared machine distorts less.
    std::vector<double> seconds, cpu_seconds;
    for (int run = 0; run < std::max(repeat, 1); ++run) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_time();
        auto table = quillmar::read_bar_file(path, {});
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu_seconds.push_back(cpu_time() - cpu_start);
        if (!table || table->bars.size() != count) {
            std::fprintf(stderr, "bar_file_bench: %s\n",
                         table ? "wrong bar count" : table.error().c_str());
            return 1;
        }
        seconds.push_back(elapsed);
    }
    print_rates("read_bar_file", count, bytes, seconds, cpu_seconds);

    // The same text parsed in memory on one thread: the path of gzip files, standard input and
    // files too small to be read in parts.
    std::string text(bytes, '\0');
    std::FILE* in = std::fopen(path.c_str(), "rb");
    const bool read = in != nullptr && std::fread(text.data(), 1, text.size(), in) == text.size();
    if (in != nullptr) std::fclose(in);
    if (!read) {
        std::fprintf(stderr, "bar_file_bench: cannot read %s back\n", path.c_str());
        return 1;
    }
    seconds.clear();
    cpu_seconds.clear();
    for (int run = 0; run < std::max(repeat, 1); ++run) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_time();
        auto table = quillmar::parse_bar_csv(text, path, {});
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu_seconds.push_back(cpu_time() - cpu_start);
        if (!table || table->bars.size() != count) {
            std::fprintf(stderr, "bar_file_bench: %s\n",
                         table ? "wrong bar count" : table.error().c_str());
            return 1;
        }
    }
    print_rates("parse_bar_csv in memory, one thread,", count, bytes, seconds, cpu_seconds);
    return 0;
}
