// The fake desktop as a program, for tests that drive quillmar-mcp from outside the C++ suite (the
// official MCP client test). It makes a data folder whose endpoint file points at it, prints the
// folder's path on one line, answers requests until its standard input ends, then removes the
// folder. Answers by tool name: `workspace.get` an object, `paper.positions.list` an array;
// `market.get_bars` is slow: it prints "started market.get_bars" and answers an object once a line
// "release" arrives on standard input; `paper.orders.list` hangs: it prints "started
// paper.orders.list" and never answers, and prints "closed paper.orders.list" once the bridge
// closes the connection. Any other name, or a request without the endpoint's token, gets an `ok`
// false answer naming it.
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/mcp/fake_desktop.h"

namespace {

using nlohmann::json;
using quillmar::mcp::testing::Reply;

constexpr const char* kToken = "fake-desktop-token";

// Lines on standard output come from several threads; each goes out whole.
void say(const std::string& line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

// The releases of the slow call, counted from standard input.
class Releases {
  public:
    void add(bool last) {
        {
            const std::lock_guard lock(mutex_);
            ++count_;
            ended_ = ended_ || last;
        }
        changed_.notify_all();
    }
    void wait_for_one() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return count_ > 0 || ended_; });
        if (count_ > 0) --count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    bool ended_ = false;
};

std::string failure(const std::string& message) {
    return json{{"ok", false}, {"error", message}}.dump();
}

Reply answer(const std::string& request, Releases& releases) {
    const json parsed = json::parse(request, nullptr, false);
    if (!parsed.is_object()) return failure("request is not a JSON object");
    const auto token = parsed.find("token");
    if (token == parsed.end() || *token != kToken) return failure("wrong token");
    const auto method = parsed.find("method");
    if (method == parsed.end() || !method->is_string()) return failure("request has no method");
    if (*method == "workspace.get") {
        return json{{"ok", true},
                    {"result",
                     {{"workspace", "Default"},
                      {"panes",
                       json::array({{{"pane_id", 2}, {"symbol", "BTCUSDT"}, {"timeframe", "1m"}}})},
                      {"active_pane_id", 2}}}}
            .dump();
    }
    if (*method == "paper.positions.list") {
        return json{{"ok", true},
                    {"result", json::array({{{"symbol", "BTCUSDT"},
                                             {"side", "long"},
                                             {"qty", "0.25"},
                                             {"entry_price", "64250.5"}}})}}
            .dump();
    }
    if (*method == "market.get_bars") {
        say("started market.get_bars");
        releases.wait_for_one();
        return json{{"ok", true}, {"result", {{"bars", json::array()}, {"pane_id", 2}}}}.dump();
    }
    if (*method == "paper.orders.list") {
        say("started paper.orders.list");
        return Reply::hold([] { say("closed paper.orders.list"); });
    }
    return failure("unknown method '" + method->get<std::string>() + "'");
}

}  // namespace

int main() {
    const quillmar::mcp::testing::DataFolder folder;
    Releases releases;
    {
        quillmar::mcp::testing::FakeDesktop desktop(
            [&releases](const std::string& request) { return answer(request, releases); });
        folder.write_endpoint(desktop.address(), kToken);
        say(folder.endpoint_file().parent_path().string());
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "release") releases.add(false);
        }
        releases.add(true);
    }
    return 0;
}
