/*
 * Drives the server inside the test process. Many tests pass lines to serve through serve_text and
 * compare the exact bytes that come out; others call handle_method or negotiate_protocol_version
 * directly. ServerOptions is where tests step in: stubs for find_tool and query_desktop replace
 * the tool lookup and the desktop connection, while the token test keeps the real connection and
 * talks to a fake desktop. The last tests hand serve their own stream buffers, to count flushes
 * and to make one write fail.
 */
#include "mcp/cli/server.h"

#include <gtest/gtest.h>

#include <sstream>

#include "mcp/catalogue/catalogue.h"
#include "mcp/docs/resources.h"
#include "mcp/rpc/compact_json.h"
#include "tests/mcp/fake_desktop.h"

namespace quillmar::mcp {
namespace {

using json = nlohmann::json;

// Returns the name unchanged, so the token test can send "ok" and "fail" to the fake desktop as if
// they were tools.
std::optional<std::string_view> any_name_is_a_tool(std::string_view name) {
    return name;
}

// The whole input is there from the start, and serve returns once it is used up, so the result
// holds every answer in order.
std::string serve_text(const std::string& input, const ServerOptions& options = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    serve(in, out, options);
    return out.str();
}

// The full result is written out by hand, so a change to the instructions or the version has to be
// repeated here. It fits only requests that ask for protocol 2025-06-18, since that version is
// part of the text.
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

TEST(Server, AnswersPingWithTheExactLine) {
    const std::string output = serve_text("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    // 36 characters of JSON and one line feed.
    EXPECT_EQ(output.size(), 37u);
}

TEST(Server, EchoesIdsOfEveryJsonType) {
    // A null id still counts as an id and is answered, unlike a missing one. The two long numbers
    // are the largest unsigned and the smallest signed 64-bit integers; they have to come back
    // digit for digit, not rounded as floating point.
    const char* ids[] = {"null",
                         "true",
                         "-7",
                         "\"a\\u0000\xC3\xA9\"",
                         "{\"b\":1,\"a\":[]}",
                         "[1,[2]]",
                         "1.5",
                         "18446744073709551615",
                         "-9223372036854775808"};
    for (const char* id : ids) {
        const std::string output =
            serve_text(std::string("{\"method\":\"ping\",\"id\":") + id + "}");
        // The expected id is parsed and written again, so an object id is compared with its keys
        // in sorted order, not as it was sent.
        EXPECT_EQ(output, R"({"id":)" + to_compact_json(json::parse(id)) +
                              R"(,"jsonrpc":"2.0","result":{}})" + "\n");
    }
}

TEST(Server, DropsWhatIsNotARequestWithAnIdAndAMethod) {
    // Each line is valid JSON that is no request, or is blank, and none may cause even an error.
    // An unknown method without an id is dropped too, and so is a batch in an array. The last line
    // holds a no-break space and an ideographic space, which count as blank; parsed as JSON they
    // would give an error.
    const std::string input =
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "{\"method\":\"no/such/method\"}\n"
        "{\"id\":4}\n"
        "{\"id\":5,\"method\":7}\n"
        "[{\"id\":1,\"method\":\"ping\"}]\n"
        "null\n\"ping\"\n42\n"
        "\n \t \r\n\xC2\xA0\xE3\x80\x80\n";
    EXPECT_EQ(serve_text(input), "");
}

TEST(Server, ReportsParseErrorsWithANullId) {
    const std::string output =
        serve_text("not json\n{\"id\":1,\"method\":\"ping\"} x\n\xEF\xBB\xBF{}\n");
    EXPECT_EQ(
        output,
        R"({"error":{"code":-32700,"message":"parse error: syntax error while parsing value - invalid literal at line 1, column 2"},"id":null,"jsonrpc":"2.0"})"
        "\n"
        R"({"error":{"code":-32700,"message":"parse error: syntax error while parsing value - invalid literal; expected end of input at line 1, column 26"},"id":null,"jsonrpc":"2.0"})"
        "\n"
        R"({"error":{"code":-32700,"message":"parse error: syntax error while parsing value - unexpected byte-order mark at line 1, column 1"},"id":null,"jsonrpc":"2.0"})"
        "\n");
}

TEST(Server, SurvivesHostileLines) {
    // The text before the brackets takes 22 columns and its brace is level 1. Column 150 therefore
    // holds the 128th bracket, which opens level 129, the first one over the limit.
    const std::string deep_id =
        "{\"method\":\"ping\",\"id\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The error points at the first byte past the limit, 4194304 + 1. The other excess bytes have
    // to be skipped up to the line feed, or they would give a further error before the answer to
    // id 2.
    const std::string huge_line(kMaxLineBytes + 10, 'x');
    const std::string output =
        serve_text(deep_id + "\n" + huge_line + "\n{\"id\":2,\"method\":\"ping\"}\n");
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(
        line,
        R"({"error":{"code":-32700,"message":"parse error: nesting deeper than 128 levels at line 1, column 150"},"id":null,"jsonrpc":"2.0"})");
    std::getline(lines, line);
    EXPECT_EQ(
        line,
        R"({"error":{"code":-32700,"message":"parse error: line longer than 4194304 bytes at line 1, column 4194305"},"id":null,"jsonrpc":"2.0"})");
    std::getline(lines, line);
    EXPECT_EQ(line, R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST(Server, HandlesLineEndsAndStopsAtInvalidUtf8) {
    EXPECT_EQ(serve_text("{\"id\":1,\"method\":\"ping\"}\r\n{\"id\":2,\"method\":\"ping\"}"),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\","
              "\"result\":{}}\n");
    EXPECT_EQ(serve_text("{\"id\":1,\"method\":\"ping\"}\n{\"id\":\"\xFF\",\"method\":\"ping\"}\n{"
                         "\"id\":3,\"method\":\"ping\"}\n"),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(serve_text("x\xE4\xB8\n{\"id\":3,\"method\":\"ping\"}\n"), "");
}

TEST(Server, NegotiatesTheProtocolVersion) {
    struct Case {
        json params;
        std::string version;
    };
    // The first four versions are accepted and returned as asked. Anything else gets 2025-11-25,
    // which is not the newest accepted version: an older date, a trailing space, a number, or
    // params that are not an object.
    const Case cases[] = {
        {json{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
        {json{{"protocolVersion", "2025-03-26"}, {"capabilities", 5}}, "2025-03-26"},
        {json{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
        {json{{"protocolVersion", "2026-07-28"}}, "2026-07-28"},
        {json{{"protocolVersion", "2024-11-05"}}, "2025-11-25"},
        {json{{"protocolVersion", "2026-07-28 "}}, "2025-11-25"},
        {json{{"protocolVersion", 20250618}}, "2025-11-25"},
        {json{{"protocolVersion", nullptr}}, "2025-11-25"},
        {json::object(), "2025-11-25"},
        {json::array({"2025-06-18"}), "2025-11-25"},
        {json(nullptr), "2025-11-25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(negotiate_protocol_version(c.params), c.version) << c.params;
}

TEST(Server, AnswersInitializeTheSameWayEveryTime) {
    const std::string request =
        R"({"id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n";
    const std::string expected =
        R"({"id":7,"jsonrpc":"2.0","result":)" + std::string(kInitializeResult) + "}\n";
    // Sending the same request twice shows that a second initialize is neither refused nor
    // answered differently.
    EXPECT_EQ(serve_text(request + request), expected + expected);
    EXPECT_EQ(kInstructions.size(), 657u);
    const std::string without_params = serve_text(R"({"id":8,"method":"initialize"})");
    EXPECT_NE(without_params.find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
}

TEST(Server, RoutesTheMethodTable) {
    const ServerOptions options;
    EXPECT_EQ(handle_method("tools/list", json::object(), options).value(),
              json({{"tools", tool_list()}}));
    EXPECT_EQ(handle_method("resources/list", json::object(), options).value(),
              resource_list_result());
    EXPECT_EQ(handle_method("resources/read", json::object(), options).error().code, -32602);
    for (const char* method : {"prompts/list", "resources/templates/list", "Ping", "ping "}) {
        // handle_method gives the bare result or error; serve adds the id and the jsonrpc field,
        // as the last check here shows. Method names match exactly, so a capital letter or a
        // trailing space makes them unknown.
        const auto answer = handle_method(method, json::object(), options);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, -32601);
        EXPECT_EQ(answer.error().message, std::string("method not found: ") + method);
    }
    EXPECT_EQ(
        serve_text(R"({"id":"x","method":"prompts/list","params":[]})"),
        R"({"error":{"code":-32601,"message":"method not found: prompts/list"},"id":"x","jsonrpc":"2.0"})"
        "\n");
}

TEST(Server, ForwardsToolCallsAndAnswersRefusalsAsErrors) {
    int queries = 0;
    ServerOptions options;
    options.find_tool = [](std::string_view name) -> std::optional<std::string_view> {
        if (name == "workspace.get") return name;
        return std::nullopt;
    };
    // The stub succeeds only for object params. The first call has no arguments and succeeds, so
    // missing arguments arrive as an object; the array in the second call arrives as it is and
    // fails. That failure is a normal result with isError set, while a bad tool name is a JSON-RPC
    // error.
    options.query_desktop = [&queries](std::string_view,
                                       const json& params) -> std::expected<json, std::string> {
        ++queries;
        if (params.is_object()) return json{{"z", 1}, {"a", 2}};
        return std::unexpected(std::string("desktop said no"));
    };
    const std::string output = serve_text(
        R"({"id":1,"method":"tools/call","params":{"name":"workspace.get"}})"
        "\n"
        R"({"id":2,"method":"tools/call","params":{"name":"workspace.get","arguments":[]}})"
        "\n"
        R"({"id":3,"method":"tools/call","params":{"name":"Workspace.get"}})"
        "\n"
        R"({"id":4,"method":"tools/call","params":5})"
        "\n"
        R"({"id":5,"method":"tools/call"})"
        "\n"
        R"({"method":"tools/call","params":{"name":"workspace.get"}})"
        "\n",
        options);
    EXPECT_EQ(
        output,
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":2,\"z\":1}","type":"text"}],"isError":false,"structuredContent":{"a":2,"z":1}}})"
        "\n"
        R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\"desktop said no\"}","type":"text"}],"isError":true,"structuredContent":{"error":"desktop said no"}}})"
        "\n"
        R"({"error":{"code":-32602,"message":"unknown Quillmar tool 'Workspace.get'"},"id":3,"jsonrpc":"2.0"})"
        "\n"
        R"({"error":{"code":-32602,"message":"tools/call requires a tool name"},"id":4,"jsonrpc":"2.0"})"
        "\n"
        R"({"error":{"code":-32602,"message":"tools/call requires a tool name"},"id":5,"jsonrpc":"2.0"})"
        "\n");
    // Only ids 1 and 2 reach the desktop. The refused calls stop earlier, and so does the last
    // line, which has a known tool but no id.
    EXPECT_EQ(queries, 2);
}

TEST(Server, UnderscoreNamingAdvertisesAndAcceptsUnderscoreNames) {
    std::vector<std::string> sent;
    ServerOptions options;
    options.query_desktop = [&sent](std::string_view method,
                                    const json&) -> std::expected<json, std::string> {
        sent.emplace_back(method);
        return json::object();
    };
    // The options are captured by reference, so the change of naming further down takes effect in
    // later calls.
    const auto call = [&options](const char* name) {
        return handle_method("tools/call", json{{"name", name}}, options);
    };

    EXPECT_EQ(handle_method("tools/list", json::object(), options).value(),
              json({{"tools", tool_list()}}));
    EXPECT_EQ(call("paper_orders_submit").error().message,
              "unknown Quillmar tool 'paper_orders_submit'");

    options.tool_naming = ToolNaming::underscore;
    const json listed = handle_method("tools/list", json::object(), options).value();
    EXPECT_EQ(listed, json({{"tools", tool_list(ToolNaming::underscore)}}));
    // The index ties this check to the catalogue order; a tool inserted before this one moves it.
    EXPECT_EQ(listed["tools"][12]["name"], "paper_orders_submit");
    ASSERT_TRUE(call("paper_orders_submit").has_value());
    ASSERT_TRUE(call("paper.orders.submit").has_value());
    EXPECT_EQ(call("paper_orders.submit").error().message,
              "unknown Quillmar tool 'paper_orders.submit'");
    // Both accepted spellings are sent under the dotted name, and the two refused calls have sent
    // nothing.
    EXPECT_EQ(sent, (std::vector<std::string>{"paper.orders.submit", "paper.orders.submit"}));
}

TEST(Server, NeverShowsTheDesktopToken) {
    const testing::DataFolder folder;
    testing::FakeDesktop desktop([](const std::string& request) -> std::optional<std::string> {
        if (request.find("\"fail\"") != std::string::npos)
            return std::string(R"({"ok":false,"error":"refused"})");
        return std::string(R"({"ok":true,"result":{"fine":true}})");
    });
    ServerOptions options;
    options.find_tool = any_name_is_a_tool;
    const std::string calls = R"({"id":1,"method":"tools/call","params":{"name":"ok"}})"
                              "\n"
                              R"({"id":2,"method":"tools/call","params":{"name":"fail"}})"
                              "\n";
    const std::string token = "Tk-7f3a9c";
    std::string output;
    folder.write_endpoint(desktop.address(), token);
    output += serve_text(calls, options);
    // The raw line feed inside the string makes this file invalid JSON right after the token,
    // where a parse message that quoted its input would reveal it.
    folder.write_endpoint_text(R"({"schema_version":1,"address":"127.0.0.1:1","token":")" + token +
                               "\n\"}");
    output += serve_text(calls, options);
    // Here the token also stands in the address field, so a message that quoted a bad address
    // would reveal it.
    folder.write_endpoint_text(R"({"schema_version":1,"address":")" + token + R"(","token":")" +
                               token + R"(","pid":1})");
    output += serve_text(calls, options);
    // Both requests come from the first run. The other two endpoint files have to fail before
    // anything reaches the desktop, which makes their error texts part of the search below.
    EXPECT_EQ(desktop.requests().size(), 2u);
    EXPECT_EQ(output.find(token), std::string::npos) << output;
}

// Counts flushes; every write lands in the string.
class CountingBuffer : public std::stringbuf {
  public:
    int flushes = 0;

  protected:
    // Flushing the stream ends up here, once for each flush.
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(Server, FlushesOncePerMessage) {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    std::istringstream in(
        "{\"id\":1,\"method\":\"ping\"}\n{\"method\":\"ping\"}\n\nx\n{\"id\":2,\"method\":\"ping\"}"
        "\n");
    serve(in, out);
    // The two pings and the parse error for x are flushed. The ping without an id and the empty
    // line write nothing and add no flush.
    EXPECT_EQ(buffer.flushes, 3);
}

// Refuses every write that carries the text `refused`; keeps the rest.
class RefusingBuffer : public std::streambuf {
  public:
    explicit RefusingBuffer(std::string refused) : refused_(std::move(refused)) {}
    std::string written;

  protected:
    // Returning less than count makes the stream set its bad bit. The chunk is refused as a whole,
    // so no part of the message is kept. The text is only recognised when it arrives within a
    // single write.
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        const std::string_view text(bytes, static_cast<std::size_t>(count));
        if (text.find(refused_) != std::string_view::npos) return 0;
        written.append(text);
        return count;
    }
    // The buffer has no put area, so characters written one at a time come here and are kept
    // without the check for refused text.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            written.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

  private:
    std::string refused_;
};

TEST(Server, IgnoresWriteFailuresAndGoesOn) {
    // A stream with its bad bit set ignores further output, so the answer to id 3 appears only if
    // the server clears the state after the failed write. The refused message leaves no stray line
    // feed either.
    RefusingBuffer buffer("\"id\":2");
    std::ostream out(&buffer);
    std::istringstream in(
        "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n{\"id\":3,\"method\":"
        "\"ping\"}\n");
    serve(in, out);
    EXPECT_EQ(buffer.written,
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":3,\"jsonrpc\":\"2.0\","
              "\"result\":{}}\n");
}

}  // namespace
}  // namespace quillmar::mcp
