/*
 * Checks the two halves of a tools/call exchange apart, with no tool run in between:
 * accept_tool_call turns request params into a tool name and arguments or a JSON-RPC error, and
 * tool_result turns a tool's value or failure into the reply. The name lookup is passed in as a
 * function, so a stub that knows one tool is enough here.
 */
#include "mcp/rpc/tool_call.h"

#include <gtest/gtest.h>

#include "mcp/rpc/compact_json.h"

namespace quillmar::mcp {
namespace {

using json = nlohmann::json;

// Returns a view of the literal, not of `name`, so the result stays valid after the params that
// held the name are gone.
std::optional<std::string_view> only_workspace_get(std::string_view name) {
    if (name == "workspace.get") return std::string_view("workspace.get");
    return std::nullopt;
}

TEST(ToolCall, RefusesWithoutAToolNameOrForAnUnknownTool) {
    struct Case {
        json params;
        std::string message;
    };
    // A missing or non-string name gets the first message. An empty string is still a string, so
    // it counts as an unknown tool instead. Matching is exact: a capital letter or a trailing
    // space is a miss.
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
    for (const Case& c : cases) {
        const auto call = accept_tool_call(c.params, only_workspace_get);
        ASSERT_FALSE(call.has_value()) << c.params;
        EXPECT_EQ(call.error().code, -32602);
        EXPECT_EQ(call.error().message, c.message);
    }
}

TEST(ToolCall, TakesTheArgumentsAsGiven) {
    // Arguments of any JSON type must come through unchanged, so a tool can't assume it was handed
    // an object.
    const json arguments[] = {json{{"pane_id", 3}}, json("text"), json::array({1, 2}),
                              json(nullptr), json(false)};
    for (const json& given : arguments) {
        const json params = {{"name", "workspace.get"}, {"arguments", given}, {"other", 1}};
        const auto call = accept_tool_call(params, only_workspace_get);
        ASSERT_TRUE(call.has_value());
        EXPECT_EQ(call->name, "workspace.get");
        EXPECT_EQ(call->arguments, given);
    }
    // Absent arguments become an empty object, unlike an explicit null, which stays null.
    const auto call = accept_tool_call(json{{"name", "workspace.get"}}, only_workspace_get);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->arguments, json::object());
}

TEST(ToolCall, WrapsValuesAndFailuresIntoToolResults) {
    struct Case {
        std::expected<json, std::string> outcome;
        std::string result;
    };
    // The text is the value's own JSON, escaped once more as a string inside the reply. Keys come
    // out sorted, so z, a is written a, z. A failure is first wrapped as an object with an error
    // member, which is why it carries structuredContent too.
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

}  // namespace
}  // namespace quillmar::mcp
