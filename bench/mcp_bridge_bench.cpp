// Per-message cost of the MCP bridge: 10000 ping lines and 1000 tools/call requests, the latter
// through a fake desktop application on loopback; in process, and through the built program over
// pipes as a client sees it. Prints its figures; run by hand on a quiet machine.
//   mcp_bridge_bench [PROGRAM]   the round trips time PROGRAM instead of the built quillmar-mcp
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mcp/cli/bridge.h"
#include "tests/mcp/fake_desktop.h"
#include "tests/test_paths.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using quillmar::mcp::BridgeOptions;
using quillmar::mcp::McpServer;

constexpr int kPings = 10000;
constexpr int kToolCalls = 1000;

double micros(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

void print_spread(const char* what, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (double sample : samples) total += sample;
    const auto at = [&](double share) {
        return samples[static_cast<std::size_t>(share * (samples.size() - 1))];
    };
    std::printf("%-48s n=%-6zu mean %8.2f us  p50 %8.2f us  p99 %8.2f us  max %8.2f us\n", what,
                samples.size(), total / samples.size(), at(0.5), at(0.99), samples.back());
}

std::string ping_line(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}

std::string tool_call_line(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"workspace.get","arguments":{}}})";
}

// The whole serving loop over 10000 pings, each response written and flushed to /dev/null.
void bench_ping_loop(const BridgeOptions& options) {
    std::string input;
    for (int i = 0; i < kPings; ++i) input += ping_line(i) + "\n";
    std::istringstream in(input);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    __gnu_cxx::stdio_filebuf<char> buffer(sink, std::ios::out);
    std::ostream out(&buffer);
    const auto start = Clock::now();
    quillmar::mcp::serve_bridge(in, out, options);
    const double total = micros(Clock::now() - start);
    std::printf("%-48s n=%-6d mean %8.2f us per message (%.1f ms in all)\n",
                "ping, serving loop (flush to /dev/null)", kPings, total / kPings, total / 1000);
}

// One message at a time through a program over pipes: what a client waits for.
class ProgramOverPipes {
  public:
    explicit ProgramOverPipes(const char* program) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        char* argv[] = {const_cast<char*>(program), nullptr};
        if (::posix_spawn(&child_, program, &actions, nullptr, argv, environ) != 0) child_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
    }
    ~ProgramOverPipes() {
        ::close(input_);
        ::close(output_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }

    // Sends one line and waits for one answer line; its time, or none when the program failed.
    std::optional<double> round_trip(const std::string& line) {
        const std::string bytes = line + "\n";
        const auto start = Clock::now();
        if (::write(input_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return std::nullopt;
        for (;;) {
            if (const auto end = received_.find('\n'); end != std::string::npos) {
                last_ = received_.substr(0, end);
                received_.erase(0, end + 1);
                return micros(Clock::now() - start);
            }
            char chunk[4096];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            received_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    const std::string& last_answer() const { return last_; }

  private:
    pid_t child_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string received_;
    std::string last_;
};

void bench_round_trips(const char* program) {
    const quillmar::mcp::testing::DataFolder folder;  // the program inherits its path
    const std::string reply =
        R"({"ok":true,"result":{"active_pane_id":1,"panes":[{"pane_id":1,"symbol":"BTCUSDT","timeframe":"1m"}]}})";
    quillmar::mcp::testing::FakeDesktop desktop(reply);
    folder.write_endpoint(desktop.address());
    ProgramOverPipes bridge(program);
    std::vector<double> pings;
    for (int i = 0; i < kPings; ++i) {
        const auto took = bridge.round_trip(ping_line(i));
        if (!took) break;
        pings.push_back(*took);
    }
    print_spread("ping, round trip through the program (pipes)", pings);
    std::vector<double> calls;
    for (int i = 0; i < kToolCalls; ++i) {
        const auto took = bridge.round_trip(tool_call_line(i));
        if (!took || bridge.last_answer().find("\"isError\":false") == std::string::npos) {
            std::printf("tool call failed: %s\n", bridge.last_answer().c_str());
            break;
        }
        calls.push_back(*took);
    }
    print_spread("tools/call, round trip through the program", calls);
}

void bench_tool_calls(const McpServer& server) {
    const quillmar::mcp::testing::DataFolder folder;
    const std::string reply =
        R"({"ok":true,"result":{"active_pane_id":1,"panes":[{"pane_id":1,"symbol":"BTCUSDT","timeframe":"1m"}]}})";
    quillmar::mcp::testing::FakeDesktop desktop(reply);
    folder.write_endpoint(desktop.address());
    std::vector<double> samples;
    for (int i = 0; i < kToolCalls; ++i) {
        const std::string line = tool_call_line(i);
        const auto start = Clock::now();
        const auto answer = server.answer_line(line);
        samples.push_back(micros(Clock::now() - start));
        if (!answer || answer->find("\"isError\":false") == std::string::npos) {
            std::printf("tool call failed: %s\n", answer ? answer->c_str() : "(no answer)");
            return;
        }
    }
    // The fake answers at once, so this is the bridge's own cost plus the loopback round trip.
    print_spread("tools/call, one line through a fake desktop", samples);
}

void bench_ping_lines(const McpServer& server) {
    std::vector<double> samples;
    for (int i = 0; i < kPings; ++i) {
        const std::string line = ping_line(i);
        const auto start = Clock::now();
        const auto answer = server.answer_line(line);
        samples.push_back(micros(Clock::now() - start));
        if (!answer) return;
    }
    print_spread("ping, one line parsed, answered, serialised", samples);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    BridgeOptions options;
    // The catalogue is not consulted: any name is forwarded, so the figures do not depend on it.
    options.find_tool = [](std::string_view name) -> std::optional<std::string_view> {
        return name;
    };
    const McpServer server(quillmar::mcp::bridge_definition(options));
    bench_ping_lines(server);
    bench_ping_loop(options);
    bench_tool_calls(server);
    bench_round_trips(argc > 1 ? argv[1] : quillmar::test_paths::kMcpBin);
    return 0;
}
