// Per-message cost of the MCP bridge: 10000 ping lines and 1000 tools/call requests, the latter
// through a fake desktop on loopback. Prints its figures; run by hand on a quiet machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <sstream>
#include <string>
#include <vector>

#include "mcp/cli/server.h"
#include "tests/mcp/fake_desktop.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillmar::mcp::ServerOptions;

constexpr int kPings = 10000;
constexpr int kToolCalls = 1000;

double micros(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

void print_spread(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (double sample : samples) total += sample;
    const auto at = [&](double share) {
        return samples[static_cast<std::size_t>(share * (samples.size() - 1))];
    };
    std::printf("%-44s n=%-6zu mean %8.2f us  p50 %8.2f us  p99 %8.2f us  max %8.2f us\n", what,
                samples.size(), total / samples.size(), at(0.5), at(0.99), samples.back());
}

std::string ping_lines() {
    std::string input;
    for (int i = 0; i < kPings; ++i)
        input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                 R"(,"method":"ping"})"
                 "\n";
    return input;
}

// The whole serving loop over 10000 pings, each response written and flushed to /dev/null.
void bench_ping_loop(const ServerOptions& options) {
    std::istringstream in(ping_lines());
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    __gnu_cxx::stdio_filebuf<char> buffer(sink, std::ios::out);
    std::ostream out(&buffer);
    const auto start = Clock::now();
    quillmar::mcp::serve(in, out, options);
    const double total = micros(Clock::now() - start);
    std::printf("%-44s n=%-6d mean %8.2f us per message (%.1f ms in all)\n",
                "ping, serving loop (flush to /dev/null)", kPings, total / kPings, total / 1000);
}

// One ping at a time through the built program over pipes: what a client waits for.
void bench_ping_round_trips() {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::execl(QUILLMAR_MCP_BIN, QUILLMAR_MCP_BIN, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    std::vector<double> samples;
    char reply[256];
    for (int i = 0; i < kPings; ++i) {
        const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                                 R"(,"method":"ping"})"
                                 "\n";
        const auto start = Clock::now();
        if (::write(to_child[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            break;
        std::size_t got = 0;
        while (got == 0 || reply[got - 1] != '\n') {
            const ssize_t n = ::read(from_child[0], reply + got, sizeof reply - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        samples.push_back(micros(Clock::now() - start));
    }
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::waitpid(child, nullptr, 0);
    print_spread("ping, round trip through the program (pipes)", samples);
}

void bench_tool_calls(const ServerOptions& options) {
    const quillmar::mcp::testing::DataFolder folder;
    const std::string reply =
        R"({"ok":true,"result":{"active_pane_id":1,"panes":[{"pane_id":1,"symbol":"BTCUSDT","timeframe":"1m"}]}})";
    quillmar::mcp::testing::FakeDesktop desktop(reply);
    folder.write_endpoint(desktop.address());
    std::vector<double> samples;
    for (int i = 0; i < kToolCalls; ++i) {
        const std::string line =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
            R"(,"method":"tools/call","params":{"name":"workspace.get","arguments":{}}})";
        const auto start = Clock::now();
        const auto answer = quillmar::mcp::answer_line(line, options);
        samples.push_back(micros(Clock::now() - start));
        if (!answer || answer->find("\"isError\":false") == std::string::npos) {
            std::printf("tool call failed: %s\n", answer ? answer->c_str() : "(no answer)");
            return;
        }
    }
    // The fake answers at once, so this is the bridge's own cost plus the loopback round trip.
    print_spread("tools/call, one line through a fake desktop", samples);
}

void bench_ping_lines(const ServerOptions& options) {
    std::vector<double> samples;
    for (int i = 0; i < kPings; ++i) {
        const std::string line =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
        const auto start = Clock::now();
        const auto answer = quillmar::mcp::answer_line(line, options);
        samples.push_back(micros(Clock::now() - start));
        if (!answer) return;
    }
    print_spread("ping, one line parsed, answered, serialised", samples);
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    ServerOptions options;
    // The catalogue is not consulted: any name is forwarded, so the figures do not depend on it.
    options.find_tool = [](std::string_view name) -> std::optional<std::string_view> {
        return name;
    };
    bench_ping_lines(options);
    bench_ping_loop(options);
    bench_ping_round_trips();
    bench_tool_calls(options);
    return 0;
}
