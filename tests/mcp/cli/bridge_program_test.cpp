// The built program against a desktop application that hangs: what a client sees while a call
// waits, measured from outside over the program's pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "tests/mcp/fake_desktop.h"
#include "tests/test_paths.h"

extern char** environ;

namespace quillmar::mcp {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A wait that only a hung program reaches; a busy machine stays far below it.
constexpr auto kBackstop = 60s;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// quillmar-mcp started as a client starts it, with pipes for its standard streams. It inherits
// the environment, LOOMSIGHT_DATA_PATH included.
class Bridge {
  public:
    Bridge() {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        char* argv[] = {const_cast<char*>(test_paths::kMcpBin), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, test_paths::kMcpBin, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
    }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    ~Bridge() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {input_, output_, errors_})
            if (fd >= 0) ::close(fd);
    }

    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        EXPECT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The next line it writes; none when its output ends or the backstop passes first.
    std::optional<std::string> next_line() {
        const auto deadline = Clock::now() + kBackstop;
        for (;;) {
            if (const auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd readable{output_, POLLIN, 0};
            if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Ends its input, then gives everything it still writes and its exit code.
    std::pair<std::string, int> finish() {
        ::close(input_);
        input_ = -1;
        std::string rest = buffered_;
        char chunk[4096];
        for (ssize_t got; (got = ::read(output_, chunk, sizeof chunk)) > 0;)
            rest.append(chunk, static_cast<std::size_t>(got));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return {rest, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    std::string standard_error() {
        std::string text;
        char chunk[4096];
        for (ssize_t got; (got = ::read(errors_, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(got));
        return text;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string buffered_;
};

std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}
std::string pong(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
}
std::string workspace_get(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"workspace.get"}})";
}

// What a test measured, in the test's output and its XML record.
void report(const char* what, double seconds) {
    ::testing::Test::RecordProperty(what, std::to_string(seconds * 1000) + " ms");
    std::printf("[ measured ] %s: %.1f ms\n", what, seconds * 1000);
}

TEST(BridgeProgram, AHungDesktopBoundsTheConnectAndPingsAreAnsweredMeanwhile) {
    const testing::DataFolder folder;
    const testing::FullListenQueue hung;
    ASSERT_TRUE(hung.holds_a_connect(200ms));
    folder.write_endpoint(hung.address());
    Bridge bridge;
    bridge.send(ping(0));  // started and reading: what follows measures the serving alone
    ASSERT_EQ(bridge.next_line(), pong(0));
    const auto called = Clock::now();
    bridge.send(workspace_get(1));
    std::this_thread::sleep_for(100ms);  // most likely connecting by now; the order below tells
    const auto pinged = Clock::now();
    bridge.send(ping(2));
    // The call can only be answered once its connect gives up: a ping answered first did not
    // wait behind it.
    EXPECT_EQ(bridge.next_line(), pong(2));
    const double ping_seconds = seconds_since(pinged);
    const std::string failure =
        "cannot connect to Quillmar desktop: Connection timed out (os error 110)";
    EXPECT_EQ(bridge.next_line(),
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\")" + failure +
                  R"(\"}","type":"text"}],"isError":true,"structuredContent":{"error":")" +
                  failure + R"("}}})");
    const double call_seconds = seconds_since(called);
    report("ping answered while the connect waits", ping_seconds);
    report("connect to a full listen queue given up", call_seconds);
    // Answered while the call was held, as the order of the lines says: a busy machine may slow
    // both, but not reorder them.
    EXPECT_LT(ping_seconds, call_seconds);
    // The connect waited for its bound and no longer: without one it took 134 s.
    EXPECT_GE(call_seconds, 4.99);
    EXPECT_LT(call_seconds, 30);
    const auto [rest, code] = bridge.finish();
    EXPECT_EQ(rest, "");
    EXPECT_EQ(code, 0);
}

TEST(BridgeProgram, ACancelledCallIsClosedAndNeverAnswered) {
    const testing::DataFolder folder;
    testing::FakeDesktop desktop([](const std::string&) { return testing::Reply::hold(); });
    folder.write_endpoint(desktop.address());
    Bridge bridge;
    bridge.send(ping(0));
    ASSERT_EQ(bridge.next_line(), pong(0));
    bridge.send(workspace_get(1));
    // Held at the desktop application: the call now waits up to 27 s for an answer that never
    // comes, so every answer below overtook it.
    ASSERT_TRUE(desktop.wait_for_requests(1, kBackstop));
    const auto pinged = Clock::now();
    bridge.send(ping(2));
    EXPECT_EQ(bridge.next_line(), pong(2));
    report("ping answered while a call waits for the desktop", seconds_since(pinged));
    bridge.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})");
    EXPECT_TRUE(desktop.wait_for_closed_holds(1, kBackstop));
    bridge.send(ping(3));
    EXPECT_EQ(bridge.next_line(), pong(3));
    const auto [rest, code] = bridge.finish();
    EXPECT_EQ(rest, "");  // nothing for the cancelled call
    EXPECT_EQ(code, 0);
    EXPECT_EQ(bridge.standard_error(), "");
}

}  // namespace
}  // namespace quillmar::mcp
