// The MCP server of quillmar-mcp, one input line at a time, with the real catalogue and resources
// and a desktop application faked in memory (no socket is opened). The input is the line, then a
// line feed and what the desktop application answers a tool call, "$T" standing for its token;
// without an answer the fake echoes the request it was sent, token included.
//
// Checked: a line gets at most one answer, exactly when it is a request with an id and a method or
// a text that is not one JSON value; the answer is one line of JSON-RPC 2.0 with the request's
// id; the desktop token never shows in it unless the client wrote it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json_reader.h"
#include "common/utf8.h"
#include "fuzz_support.h"
#include "mcp/cli/bridge.h"
#include "mcp/desktop/desktop_client.h"

namespace {

using namespace quillmar::fuzz;
using namespace quillmar;
using namespace quillmar::mcp;
using json = nlohmann::json;

constexpr std::string_view kIdPath[] = {"id"};

// What the fake desktop application answers the current input's tool calls.
std::string desktop_answer;

std::expected<json, std::string> fake_desktop(std::string_view method, const json& params,
                                              std::stop_token) {
    std::string answer = desktop_answer;
    if (answer.empty()) {
        const std::string request = encode_request({kToken, method, params});
        answer = json{{"ok", true}, {"result", {{"request", request}}}}.dump();
    }
    return desktop_answer_outcome(answer, kToken);
}

const McpServer& server() {
    static const McpServer instance = [] {
        BridgeOptions options;
        options.query_desktop = fake_desktop;
        return McpServer(bridge_definition(options));
    }();
    return instance;
}

// A JSON value read with the text of its "id" when that is a number.
struct Message {
    json value;
    std::optional<std::string> id_number;
};

std::optional<Message> read_message(std::string_view text) {
    quillmar::json::NumberText id{kIdPath, std::nullopt};
    auto value = quillmar::json::read_json(text, std::span(&id, 1));
    if (!value) return std::nullopt;
    return Message{std::move(*value), std::move(id.text)};
}

bool same_id(const Message& request, const Message& answer) {
    const json& asked = request.value["id"];
    const json& given = answer.value["id"];
    if (asked.is_number()) return request.id_number == answer.id_number;
    return asked == given;
}

void check_error(const json& error) {
    require(error.is_object() && error.size() == 2);
    require(error.contains("code") && error["code"].is_number_integer());
    require(error.contains("message") && error["message"].is_string());
}

// One line of JSON-RPC 2.0: jsonrpc, id and exactly one of result and error.
Message check_answer_form(const std::string& answer) {
    require(answer.find('\n') == std::string::npos);
    auto message = read_message(answer);
    require(message && message->value.is_object());
    const json& value = message->value;
    require(value.contains("jsonrpc") && value["jsonrpc"] == "2.0");
    require(value.contains("id"));
    require(value.contains("result") != value.contains("error"));
    require(value.size() == 3);
    if (value.contains("error")) check_error(value["error"]);
    return std::move(*message);
}

bool mentions_token(std::string_view line, const std::optional<Message>& request) {
    if (line.find(kToken) != std::string_view::npos) return true;
    return request && request->value.dump().find(kToken) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\n');
    const std::string line = with_token(input.substr(0, end));
    desktop_answer = end == std::string_view::npos ? "" : with_token(input.substr(end + 1));

    const std::optional<std::string> answer = server().answer_line(line);
    const std::optional<Message> request = is_valid_utf8(line) ? read_message(line) : std::nullopt;
    const bool expects_answer =
        request ? request->value.is_object() && request->value.contains("id") &&
                      request->value.contains("method") && request->value["method"].is_string()
                : !is_unicode_blank(line);
    require(answer.has_value() == expects_answer);
    if (!answer) return 0;

    const Message reply = check_answer_form(*answer);
    if (request) {
        require(same_id(*request, reply));
    } else {
        require(reply.value["id"].is_null() && reply.value.contains("error") &&
                reply.value["error"]["code"] == -32700);
    }
    if (!mentions_token(line, request)) require(answer->find(kToken) == std::string::npos);
    return 0;
}
