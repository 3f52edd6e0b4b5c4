// The fake desktop as a program, for tests that drive quillmar-mcp from outside the C++ suite (the
// official MCP client test). It makes a data folder whose endpoint file points at it, prints the
// folder's path on one line, answers requests until its standard input ends, then removes the
// folder. Answers by tool name: `workspace.get` an object, `paper.positions.list` an array; any
// other name, or a request without the endpoint's token, gets an `ok` false answer naming it.
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/mcp/fake_desktop.h"

namespace {

using nlohmann::json;

constexpr const char* kToken = "fake-desktop-token";

std::string failure(const std::string& message) {
    return json{{"ok", false}, {"error", message}}.dump();
}

std::string answer(const std::string& request) {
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
    return failure("unknown method '" + method->get<std::string>() + "'");
}

}  // namespace

int main() {
    const quillmar::mcp::testing::DataFolder folder;
    {
        quillmar::mcp::testing::FakeDesktop desktop(answer);
        folder.write_endpoint(desktop.address(), kToken);
        std::cout << folder.endpoint_file().parent_path().string() << std::endl;
        std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    }
    return 0;
}
