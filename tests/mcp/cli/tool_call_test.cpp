/*
 * Checks how one tools/call request becomes either a protocol error or a tool result.
 * `handle_tool_call` takes the request parameters, a lookup that decides which names are tools,
 * and a query that reaches the desktop, so most tests replace the last two with
 * `only_workspace_get` and `recording_into`. The recorder writes into a `Forwarded` owned by the
 * test, which then shows what would have been sent. The wrapping of outcomes is tested directly on
 * `tool_result`, and the last two tests pass the real `query_desktop` to cover the path through
 * the endpoint file and socket.
 */
#include "mcp/rpc/tool_call.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue.h"
#include "mcp/cli/server.h"
#include "mcp/desktop/desktop_client.h"
#include "mcp/rpc/compact_json.h"
#include "tests/mcp/fake_desktop.h"

namespace quillmar::mcp {
namespace {

using json = nlohmann::json;

// The match is on exact bytes, so a different case or a trailing space gives no tool. The returned
// view points at a literal, not at `name`, and stays valid after the argument is gone.
std::optional<std::string_view> only_workspace_get(std::string_view name) {
    if (name == "workspace.get") return std::string_view("workspace.get");
    return std::nullopt;
}

// What reached the desktop.
struct Forwarded {
    std::string method;
    json params;
    // Stays 0 for as long as the query is not invoked, which is how the tests prove that a refusal
    // happened before forwarding.
    int calls = 0;
};

// The returned query holds a reference, so `forwarded` must outlive it. Several queries built on
// the same object add to one count.
DesktopQuery recording_into(Forwarded& forwarded) {
    return [&forwarded](std::string_view method,
                        const json& params) -> std::expected<json, std::string> {
        // The right side is built in full before the assignment, so `calls + 1` reads the old
        // count: a second call turns 1 into 2 while method and params are replaced.
        forwarded = {std::string(method), params, forwarded.calls + 1};
        return json{{"echo", params}};
    };
}

TEST(ToolCall, RefusesWithoutAToolNameOrForAnUnknownTool) {
    struct Case {
        json params;
        std::string message;
    };
    // The first five rows have no string under `name`, including parameters that are not an object
    // at all. The others do have a string, even if empty, and get the unknown-tool message with
    // the name quoted exactly, so the trailing space stays visible.
    const Case cases[] = {
        {json(5), "tools/call requires a tool name"},
        {json::array({"workspace.get"}), "tools/call requires a tool name"},
        {json::object(), "tools/call requires a tool name"},
        {json{{"name", 5}}, "tools/call requires a tool name"},
        {json{{"name", nullptr}}, "tools/call requires a tool name"},
        {json{{"name", "Workspace.get"}}, "unknown Quillmar tool 'Workspace.get'"},
        {json{{"name", ""}}, "unknown Quillmar tool ''"},
        {json{{"name", "workspace.get "}, {"arguments", {}}},
         "unknown Quillmar tool 'workspace.get '"},
    };
    Forwarded forwarded;
    for (const Case& c : cases) {
        const auto result =
            handle_tool_call(c.params, only_workspace_get, recording_into(forwarded));
        // Must stop the test on failure: reading `error()` from a result that holds a value is
        // undefined.
        ASSERT_FALSE(result.has_value()) << c.params;
        EXPECT_EQ(result.error().code, -32602);
        EXPECT_EQ(result.error().message, c.message);
    }
    // One recorder serves all the rows, so a single forwarded request in any of them would show
    // here.
    EXPECT_EQ(forwarded.calls, 0);
}

TEST(ToolCall, TheCatalogueDecidesWhichNamesAreTools) {
    // Puts the real catalogue behind the lookup type, so that the second call below passes only if
    // the catalogue knows `paper.orders.submit`.
    const ToolLookup catalogue = [](std::string_view name) { return find_tool(name); };
    Forwarded forwarded;
    const auto result =
        handle_tool_call(json{{"name", "no.such_tool"}}, catalogue, recording_into(forwarded));
    EXPECT_EQ(result.error().message, "unknown Quillmar tool 'no.such_tool'");
    EXPECT_EQ(forwarded.calls, 0);
    ASSERT_TRUE(handle_tool_call(json{{"name", "paper.orders.submit"}}, catalogue,
                                 recording_into(forwarded))
                    .has_value());
    EXPECT_EQ(forwarded.method, "paper.orders.submit");
}

TEST(ToolCall, ForwardsTheArgumentsUnchanged) {
    // Arguments need not be an object. An explicit null is a value of its own and is forwarded as
    // null, unlike a missing member, which the end of this test covers.
    const json arguments[] = {json{{"pane_id", 3}}, json("text"), json::array({1, 2}),
                              json(nullptr), json(false)};
    for (const json& given : arguments) {
        Forwarded forwarded;
        // The extra member `other` must not leak: the desktop gets `given` alone, not the whole
        // parameter object.
        const json params = {{"name", "workspace.get"}, {"arguments", given}, {"other", 1}};
        ASSERT_TRUE(
            handle_tool_call(params, only_workspace_get, recording_into(forwarded)).has_value());
        EXPECT_EQ(forwarded.method, "workspace.get");
        EXPECT_EQ(forwarded.params, given);
    }
    Forwarded forwarded;
    ASSERT_TRUE(handle_tool_call(json{{"name", "workspace.get"}}, only_workspace_get,
                                 recording_into(forwarded))
                    .has_value());
    // Without an `arguments` member the desktop still receives an empty object, not null.
    EXPECT_EQ(forwarded.params, json::object());
}

TEST(ToolCall, WrapsValuesAndFailuresIntoToolResults) {
    struct Case {
        std::expected<json, std::string> outcome;
        std::string result;
    };
    // The text part is JSON placed inside a JSON string, so its quotes are escaped once more. The
    // string say "hi" with a line break first becomes "say \"hi\"\n" and then, inside `text`,
    // \"say \\\"hi\\\"\\n\". Keys come out sorted at each level, because the default nlohmann
    // object is an ordered map. Failures are objects with an `error` member and so also carry
    // `structuredContent`.
    const Case cases[] = {
        {json{{"z", 1}, {"a", "\xC3\xA9"}},
         R"({"content":[{"text":"{\"a\":\"é\",\"z\":1}","type":"text"}],"isError":false,"structuredContent":{"a":"é","z":1}})"},
        {json::object(),
         R"({"content":[{"text":"{}","type":"text"}],"isError":false,"structuredContent":{}})"},
        // Values that are not objects travel as text only.
        {json("say \"hi\"\n"),
         R"({"content":[{"text":"\"say \\\"hi\\\"\\n\"","type":"text"}],"isError":false})"},
        {json(nullptr), R"({"content":[{"text":"null","type":"text"}],"isError":false})"},
        {json::array({1.5, json{{"b", 1}, {"a", 2}}}),
         R"({"content":[{"text":"[1.5,{\"a\":2,\"b\":1}]","type":"text"}],"isError":false})"},
        {json(-7), R"({"content":[{"text":"-7","type":"text"}],"isError":false})"},
        {json(false), R"({"content":[{"text":"false","type":"text"}],"isError":false})"},
        {std::unexpected(std::string("pane \"9\" is gone")),
         R"({"content":[{"text":"{\"error\":\"pane \\\"9\\\" is gone\"}","type":"text"}],"isError":true,"structuredContent":{"error":"pane \"9\" is gone"}})"},
        // A message naming a path that is not UTF-8 still gives valid output.
        {std::unexpected(std::string("at /h\xFF/x")),
         R"({"content":[{"text":"{\"error\":\"at /h�/x\"}","type":"text"}],"isError":true,"structuredContent":{"error":"at /h�/x"}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_compact_json(tool_result(c.outcome)), c.result);
}

// The folder holds no endpoint file, so the query fails before any connection. The call itself
// still succeeds: a desktop failure is reported inside the result through `isError`, while the
// protocol error is kept for bad requests.
TEST(ToolCall, ADesktopThatIsNotRunningIsAToolError) {
    const testing::DataFolder folder;
    const auto result =
        handle_tool_call(json{{"name", "workspace.get"}}, only_workspace_get, query_desktop);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["isError"], true);
    const std::string message = (*result)["structuredContent"]["error"];
    EXPECT_TRUE(
        message.starts_with("Quillmar desktop is not available; start the app first (endpoint "))
        << message;
}

// The fake has to be listening before its address goes into the endpoint file. Both directions are
// given unsorted keys, `b` before `a` in the arguments and `z` before `a` in the reply, and both
// must come out sorted.
TEST(ToolCall, CarriesTheDesktopAnswerThroughTheRealExchange) {
    const testing::DataFolder folder;
    testing::FakeDesktop desktop(R"({"ok":true,"result":{"z":[],"a":{"y":1,"b":2}}})");
    folder.write_endpoint(desktop.address());
    const auto result =
        handle_tool_call(json{{"name", "workspace.get"}, {"arguments", {{"b", 1}, {"a", 2}}}},
                         only_workspace_get, query_desktop);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(
        to_compact_json(*result),
        R"({"content":[{"text":"{\"a\":{\"b\":2,\"y\":1},\"z\":[]}","type":"text"}],"isError":false,)"
        R"("structuredContent":{"a":{"b":2,"y":1},"z":[]}})");
    // The closing line break is part of the request, since the protocol sends one JSON object per
    // line.
    EXPECT_EQ(
        desktop.requests().at(0),
        "{\"token\":\"secret-token\",\"method\":\"workspace.get\",\"params\":{\"a\":2,\"b\":1}}\n");
}

}  // namespace
}  // namespace quillmar::mcp
