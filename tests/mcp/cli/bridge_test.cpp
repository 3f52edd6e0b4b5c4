/*
 * Runs the bridge inside the test process and compares its JSON answers, mostly byte for byte. A
 * request goes in either as a stream through serve_bridge or as one line through McpServer, and a
 * tool call passes from the name lookup to the desktop query. Some tests replace those two steps
 * through BridgeOptions; others use the real query, which finds a FakeDesktop through the endpoint
 * file in a DataFolder, so that file has to be written before the call.
 */
#include "mcp/cli/bridge.h"

#include <gtest/gtest.h>

#include <sstream>

#include "mcp/catalogue/catalogue.h"
#include "mcp/docs/resources.h"
#include "mcp/rpc/compact_json.h"
#include "tests/mcp/fake_desktop.h"

namespace quillmar::mcp {
namespace {

using json = nlohmann::json;

// Lets made-up tool names such as "ok" and "fail" through to the desktop. The returned view points
// at the caller's text, which must outlive it.
std::optional<std::string_view> any_name_is_a_tool(std::string_view name) {
    return name;
}

// The whole input is there from the start and ends where the string ends. The output is read once
// serve_bridge has returned, so it has to have written its answers by then.
std::string serve_text(const std::string& input, const BridgeOptions& options = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    serve_bridge(in, out, options);
    return out.str();
}

// The answer to one line, a tool call run on the caller's thread.
std::string answer(const std::string& line, const BridgeOptions& options = {}) {
    // Each call builds a new server, so no session state passes from one line to the next. A line
    // that gets no answer becomes "(none)", and unlike serve_text the result has no line break at
    // its end.
    return McpServer(bridge_definition(options)).answer_line(line).value_or("(none)");
}

// The version in this text is the one the request asks for, so the constant fits only requests
// that name 2025-06-18.
constexpr std::string_view kInitializeResult =
    R"({"capabilities":{"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}},)"
    R"("instructions":"Bounded access to the running Quillmar desktop app. Market tools are read-only. )"
    R"(Paper-trading mutations are explicitly simulated, require optimistic locking plus idempotency, and pass )"
    R"(a host-owned safety policy with persistent account circuit breakers; no MCP method can reach a live broker )"
    R"(or clear a latched breaker. The closed-bar Paper strategy runner pins its pane and source, freezes actions )"
    R"(into a durable outbox before execution, and pauses fail-closed on drift or gaps. The persistent account )"
    R"(kill switch can halt new entries across restarts while preserving cancel and close. Prefer summaries )"
    R"(before detailed blocks and preserve revision metadata.",)"
    R"("protocolVersion":"2025-06-18","serverInfo":{"name":"quillmar-market","version":"0.1.5"}})";

TEST(Bridge, AnswersPingWithTheExactLine) {
    const std::string output = serve_text("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    // 36 bytes of JSON and the line break that ends the message.
    EXPECT_EQ(output.size(), 37u);
}

TEST(Bridge, AnswersInitializeTheSameWayEveryTime) {
    const std::string request =
        R"({"id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n";
    const std::string expected =
        R"({"id":7,"jsonrpc":"2.0","result":)" + std::string(kInitializeResult) + "}\n";
    // Both requests go through one session: a second initialize is answered like the first instead
    // of being refused.
    EXPECT_EQ(serve_text(request + request), expected + expected);
    EXPECT_EQ(kInstructions.size(), 657u);
    // Without params the answer names 2025-11-25 as the version. This request also lacks a final
    // line break, so a last line cut off by the end of input still has to be answered.
    const std::string without_params = serve_text(R"({"id":8,"method":"initialize"})");
    EXPECT_NE(without_params.find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
}

// The expected text is built with the same functions the server draws on, so this checks that the
// lists are passed on whole and in compact form, not what they contain.
TEST(Bridge, ListsTheCatalogueAndTheDocuments) {
    EXPECT_EQ(answer(R"({"id":1,"method":"tools/list"})"),
              R"({"id":1,"jsonrpc":"2.0","result":)" +
                  to_compact_json(json{{"tools", tool_list()}}) + "}");
    const auto documents = documentation_resources();
    EXPECT_EQ(answer(R"({"id":2,"method":"resources/list"})"),
              R"({"id":2,"jsonrpc":"2.0","result":)" +
                  to_compact_json(resource_list_result(documents)) + "}");
    EXPECT_EQ(
        answer(R"({"id":"x","method":"prompts/list","params":[]})"),
        R"({"error":{"code":-32601,"message":"method not found: prompts/list"},"id":"x","jsonrpc":"2.0"})");
}

TEST(Bridge, ForwardsToolCallsAndAnswersRefusalsAsErrors) {
    int queries = 0;
    BridgeOptions options;
    options.find_tool = [](std::string_view name) -> std::optional<std::string_view> {
        if (name == "workspace.get") return name;
        return std::nullopt;
    };
    // Answers by the kind of params: an object gives a result, anything else a refusal. The first
    // case sends no arguments and still succeeds, so missing arguments must arrive as an object,
    // while the second case's array arrives unchanged.
    options.query_desktop = [&queries](std::string_view, const json& params,
                                       std::stop_token) -> std::expected<json, std::string> {
        ++queries;
        if (params.is_object()) return json{{"z", 1}, {"a", 2}};
        return std::unexpected(std::string("desktop said no"));
    };
    struct Case {
        std::string line;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"id":1,"method":"tools/call","params":{"name":"workspace.get"}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":2,\"z\":1}","type":"text"}],"isError":false,"structuredContent":{"a":2,"z":1}}})"},
        {R"({"id":2,"method":"tools/call","params":{"name":"workspace.get","arguments":[]}})",
         R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\"desktop said no\"}","type":"text"}],"isError":true,"structuredContent":{"error":"desktop said no"}}})"},
        {R"({"id":3,"method":"tools/call","params":{"name":"Workspace.get"}})",
         R"({"error":{"code":-32602,"message":"unknown Quillmar tool 'Workspace.get'"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"tools/call","params":5})",
         R"({"error":{"code":-32602,"message":"tools/call requires a tool name"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"id":5,"method":"tools/call"})",
         R"({"error":{"code":-32602,"message":"tools/call requires a tool name"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"method":"tools/call","params":{"name":"workspace.get"}})", "(none)"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.line, options), c.answer);
    // Only the first two cases reach the desktop. The unknown name and the two calls without a
    // tool name stop earlier, and the last case, which has no id, is neither answered nor
    // forwarded.
    EXPECT_EQ(queries, 2);
}

TEST(Bridge, UnderscoreNamingAdvertisesAndAcceptsUnderscoreNames) {
    std::vector<std::string> sent;
    BridgeOptions options;
    options.query_desktop = [&sent](std::string_view method, const json&,
                                    std::stop_token) -> std::expected<json, std::string> {
        sent.emplace_back(method);
        return json::object();
    };
    // Holds options by reference, so the switch to underscore naming further down takes effect in
    // the later calls.
    const auto call = [&options](const char* name) {
        return answer(
            R"({"id":1,"method":"tools/call","params":{"name":")" + std::string(name) + "\"}}",
            options);
    };
    const auto refused = [](const char* name) {
        return R"({"error":{"code":-32602,"message":"unknown Quillmar tool ')" + std::string(name) +
               R"('"},"id":1,"jsonrpc":"2.0"})";
    };
    const std::string done =
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}],"isError":false,"structuredContent":{}}})";

    EXPECT_EQ(answer(R"({"id":1,"method":"tools/list"})", options),
              R"({"id":1,"jsonrpc":"2.0","result":)" +
                  to_compact_json(json{{"tools", tool_list()}}) + "}");
    EXPECT_EQ(call("paper_orders_submit"), refused("paper_orders_submit"));

    options.tool_naming = ToolNaming::underscore;
    EXPECT_EQ(answer(R"({"id":1,"method":"tools/list"})", options),
              R"({"id":1,"jsonrpc":"2.0","result":)" +
                  to_compact_json(json{{"tools", tool_list(ToolNaming::underscore)}}) + "}");
    EXPECT_EQ(tool_list(ToolNaming::underscore)[12]["name"], "paper_orders_submit");
    EXPECT_EQ(call("paper_orders_submit"), done);
    EXPECT_EQ(call("paper.orders.submit"), done);
    EXPECT_EQ(call("paper_orders.submit"), refused("paper_orders.submit"));
    // The desktop receives the dotted name whichever form the client used. Two entries for four
    // calls show that the name refused under dotted naming and the mixed one never got there.
    EXPECT_EQ(sent, (std::vector<std::string>{"paper.orders.submit", "paper.orders.submit"}));
}

// No find_tool is set here, so the default lookup decides. The count is checked before the second
// call to show that an unknown name is refused without asking the desktop.
TEST(Bridge, TheCatalogueDecidesWhichNamesAreTools) {
    int queries = 0;
    BridgeOptions options;
    options.query_desktop = [&queries](std::string_view method, const json&,
                                       std::stop_token) -> std::expected<json, std::string> {
        ++queries;
        return json(std::string(method));
    };
    EXPECT_EQ(
        answer(R"({"id":1,"method":"tools/call","params":{"name":"no.such_tool"}})", options),
        R"({"error":{"code":-32602,"message":"unknown Quillmar tool 'no.such_tool'"},"id":1,"jsonrpc":"2.0"})");
    EXPECT_EQ(queries, 0);
    // The fake returns a JSON string rather than an object, so the answer has the quoted text but
    // no structuredContent.
    EXPECT_EQ(
        answer(R"({"id":1,"method":"tools/call","params":{"name":"paper.orders.submit"}})",
               options),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"\"paper.orders.submit\"","type":"text"}],"isError":false}})");
}

TEST(Bridge, ADesktopThatIsNotRunningIsAToolError) {
    const testing::DataFolder folder;
    // The folder has no endpoint file yet, which is how a desktop that is not running looks. The
    // failure comes back as a result with isError set, not as an exception, and names the file
    // that was looked for.
    const json result = forward_tool_call({"workspace.get", json::object()},
                                          quillmar::mcp::query_desktop, std::stop_token());
    EXPECT_EQ(result["isError"], true);
    const std::string message = result["structuredContent"]["error"];
    EXPECT_EQ(message, "Quillmar desktop is not available; start the app first (endpoint " +
                           folder.endpoint_file().string() + ")");
}

TEST(Bridge, CarriesTheDesktopAnswerThroughTheRealExchange) {
    const testing::DataFolder folder;
    testing::FakeDesktop desktop(R"({"ok":true,"result":{"z":[],"a":{"y":1,"b":2}}})");
    folder.write_endpoint(desktop.address());
    EXPECT_EQ(
        to_compact_json(forward_tool_call({"workspace.get", json{{"b", 1}, {"a", 2}}},
                                          quillmar::mcp::query_desktop, std::stop_token())),
        R"({"content":[{"text":"{\"a\":{\"b\":2,\"y\":1},\"z\":[]}","type":"text"}],"isError":false,)"
        R"("structuredContent":{"a":{"b":2,"y":1},"z":[]}})");
    // The request is one line that ends in a line break, with the token first and the params
    // sorted, so b and a from above arrive as a and b.
    EXPECT_EQ(
        desktop.requests().at(0),
        "{\"token\":\"secret-token\",\"method\":\"workspace.get\",\"params\":{\"a\":2,\"b\":1}}\n");
}

TEST(Bridge, NeverShowsTheDesktopToken) {
    const testing::DataFolder folder;
    const std::string token = "Tk-7f3a9c";
    testing::FakeDesktop desktop([&token](const std::string& request) -> testing::Reply {
        // The desktop application echoes the token: in its error text, in a result's strings
        // and member names.
        if (request.find("\"fail\"") != std::string::npos)
            return R"({"ok":false,"error":"token )" + token + " refused; " + token + "\"}";
        // Places the token as a value, as a member name and twice in a row, so the expected answer
        // has to show three kinds of replacement, the last as two marks side by side.
        return R"({"ok":true,"result":{"seen":")" + token + R"(",")" + token + R"(":[")" + token +
               token + R"("]}})";
    });
    BridgeOptions options;
    options.find_tool = any_name_is_a_tool;
    const std::string calls = R"({"id":1,"method":"tools/call","params":{"name":"ok"}})"
                              "\n"
                              R"({"id":2,"method":"tools/call","params":{"name":"fail"}})"
                              "\n";
    folder.write_endpoint(desktop.address(), token);
    const std::string answered = serve_text(calls, options);
    EXPECT_EQ(
        answered,
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"[redacted]\":[\"[redacted][redacted]\"],\"seen\":\"[redacted]\"}","type":"text"}],)"
        R"("isError":false,"structuredContent":{"[redacted]":["[redacted][redacted]"],"seen":"[redacted]"}}})"
        "\n"
        R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\"token [redacted] refused; [redacted]\"}","type":"text"}],)"
        R"("isError":true,"structuredContent":{"error":"token [redacted] refused; [redacted]"}}})"
        "\n");
    std::string output = answered;
    // A raw line break inside a JSON string makes this endpoint file invalid, so the calls fail
    // while it is being read, and that error must not quote the token.
    folder.write_endpoint_text(R"({"schema_version":1,"address":"127.0.0.1:1","token":")" + token +
                               "\n\"}");
    output += serve_text(calls, options);
    // Here the file is valid JSON, but the token also stands where the address belongs, so an
    // error that quotes the address would give it away.
    folder.write_endpoint_text(R"({"schema_version":1,"address":")" + token + R"(","token":")" +
                               token + R"(","pid":1})");
    output += serve_text(calls, options);
    // Only the first pair of calls reached the desktop. The four calls made with the two altered
    // files failed earlier, and their answers are part of the text searched below.
    EXPECT_EQ(desktop.requests().size(), 2u);
    EXPECT_EQ(output.find(token), std::string::npos) << output;
}

}  // namespace
}  // namespace quillmar::mcp
