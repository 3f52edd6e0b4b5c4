/*
 * Checks the documentation resources from both sides: the list and read results that a client
 * receives, and the document texts themselves. The table of documents ties each URI to its source
 * file and its accessor function, and several tests loop over it to compare the three. Other tests
 * hold the texts against the tool catalogue and an example script, so a new tool or a changed
 * example fails here until the document follows.
 */
#include "mcp/docs/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mcp/catalogue/catalogue.h"
#include "mcp/docs/documents.h"
#include "tests/test_paths.h"

namespace quillmar::mcp {
namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty string rather than an error, so callers assert that
// the text is not empty. Binary mode keeps the bytes exact for the comparison.
std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(test_paths::kSourceDir) + "/" + relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Document {
    const char* uri;
    const char* file;
    std::string_view (*text)();
};

// A document has to be added here to be covered by the loops below; the expected list in the next
// test is spelled out separately.
const Document documents[] = {
    {"quillmar://docs/market-mcp", "mcp/docs/market-mcp.md", market_mcp_document},
    {"quillmar://docs/lua-v2", "mcp/docs/lua-v2.md", lua_v2_document},
    {"quillmar://docs/lua-strategy-v3", "mcp/docs/lua-strategy-v3.md", lua_strategy_v3_document},
};

TEST(Resources, ListsTheThreeDocuments) {
    // The JSON library keeps object keys sorted, so the text is stable whatever order the fields
    // are set in. The order of the resources in the array does count.
    EXPECT_EQ(
        resource_list_result(documentation_resources()).dump(),
        R"({"resources":[)"
        R"({"description":"Tool behavior, limits, result semantics and security boundary.","mimeType":"text/markdown","name":"Quillmar Market MCP","title":"Quillmar Market MCP contract","uri":"quillmar://docs/market-mcp"},)"
        R"({"description":"Manifest, data, parameter and renderer-neutral output contract.","mimeType":"text/markdown","name":"Quillmar Lua v2","title":"Quillmar Lua v2 scripting API","uri":"quillmar://docs/lua-v2"},)"
        R"({"description":"Strategy manifest, causal data, order intents and backtest entry points.","mimeType":"text/markdown","name":"Quillmar Lua strategy v3","title":"Quillmar Lua causal strategy API","uri":"quillmar://docs/lua-strategy-v3"}]})");
}

TEST(Resources, ReadReturnsTheWholeDocumentAsWritten) {
    for (const Document& document : documents) {
        auto result = read_resource(documentation_resources(), json{{"uri", document.uri}});
        ASSERT_TRUE(result.has_value()) << document.uri;
        const std::string text = read_source_file(document.file);
        ASSERT_FALSE(text.empty()) << document.file;
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(*result, (json{{"contents", json::array({json{{"mimeType", "text/markdown"},
                                                                {"text", text},
                                                                {"uri", document.uri}}})}}));
        EXPECT_EQ(document.text(), text);
        EXPECT_NO_THROW(result->dump()) << document.uri;  // the writer refuses invalid UTF-8
    }
    // Chinese text stays UTF-8 in the written response; line feeds are escaped.
    const std::string written =
        read_resource(documentation_resources(), json{{"uri", "quillmar://docs/market-mcp"}})
            ->dump();
    EXPECT_NE(written.find("\\n"), std::string::npos);
    EXPECT_NE(written.find("\xE6\x9C\xAC\xE5\x9C\xB0"), std::string::npos);  // 本地
    EXPECT_EQ(written.find("\\u"), std::string::npos);
}

TEST(Resources, DocumentsUseLineFeedsAndEndInExactlyOne) {
    for (const Document& document : documents) {
        std::string_view text = document.text();
        // Guards the index size() - 2 below, which would wrap around for a shorter text.
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.back(), '\n') << document.uri;
        EXPECT_NE(text[text.size() - 2], '\n') << document.uri;
        EXPECT_EQ(text.find('\r'), std::string_view::npos) << document.uri;
        EXPECT_NE(text.substr(0, 2), "\xEF\xBB") << document.uri;  // no byte-order mark
    }
}

TEST(Resources, MarketDocumentNamesEveryTool) {
    const std::string_view text = market_mcp_document();
    for (const ToolEntry& entry : tool_entries()) {
        // The backquotes belong to the search, so a name that is only the beginning of a longer
        // tool name does not count as found.
        const std::string quoted = "`" + std::string(entry.name) + "`";
        EXPECT_NE(text.find(quoted), std::string_view::npos) << entry.name;
    }
}

TEST(Resources, StrategyDocumentExampleIsTheExampleFile) {
    const std::string example = read_source_file("examples/doc_strategy.lua");
    ASSERT_FALSE(example.empty());
    // The closing fence is added without a line feed of its own, so the block is well formed only
    // if the example file ends in one.
    const std::string block = "```lua\n" + example + "```\n";
    EXPECT_NE(lua_strategy_v3_document().find(block), std::string_view::npos);
    // The documents speak of the product, not of this repository's files.
    for (const Document& document : documents)
        EXPECT_EQ(document.text().find("examples/"), std::string_view::npos) << document.uri;
}

// The market document's subsection of a tool: from its heading to the next heading.
std::string_view subsection_of(std::string_view tool) {
    const std::string_view text = market_mcp_document();
    const std::string heading = "### `" + std::string(tool) + "`\n";
    const std::size_t start = text.find(heading);
    if (start == std::string_view::npos) return {};
    // Any line that starts with '#' ends the subsection, whatever its heading depth. The last
    // subsection has no such line and runs to the end of the text. The result is a view into the
    // document, and is empty when the heading is missing.
    const std::size_t end = text.find("\n#", start + heading.size());
    return text.substr(start, end == std::string_view::npos ? end : end - start);
}

TEST(Resources, AnalysisSubsectionsNameEveryArgumentWithItsLimits) {
    for (const char* tool :
         {"analysis.get_cvd", "analysis.get_footprint_signals", "analysis.get_tpo",
          "analysis.get_vwap", "analysis.get_volume_profile"}) {
        const std::string_view subsection = subsection_of(tool);
        ASSERT_FALSE(subsection.empty()) << tool;
        // The spelled-out return type makes the lambda give a reference; a plain one would copy.
        // The fallback is static so that it outlives the call, and being empty it fails the
        // assertion below with the tool's name.
        const json& properties = [&]() -> const json& {
            for (const json& record : tool_list())
                if (record["name"] == tool) return record["inputSchema"]["properties"];
            static const json none = json::object();
            return none;
        }();
        ASSERT_FALSE(properties.empty()) << tool;
        for (const auto& [argument, schema] : properties.items()) {
            if (argument == "pane_id") continue;  // the general rule covers every tool's pane
            EXPECT_NE(subsection.find("`" + argument + "`"), std::string_view::npos)
                << tool << " " << argument;
        }
    }
}

TEST(Resources, ReadRefusals) {
    struct Case {
        json params;
        const char* message;
    };
    // Two refusals are told apart. Without a string uri, including params that are not an object,
    // the uri is required; any string, even an empty one, is looked up and reported as unknown.
    // The lookup is exact: a trailing slash, other capitals or an extra letter do not match.
    const Case cases[] = {
        {json::object(), "resources/read requires uri"},
        {json{{"uri", 5}}, "resources/read requires uri"},
        {json{{"uri", nullptr}}, "resources/read requires uri"},
        {json::array({"quillmar://docs/market-mcp"}), "resources/read requires uri"},
        {json("quillmar://docs/market-mcp"), "resources/read requires uri"},
        {json(nullptr), "resources/read requires uri"},
        {json{{"uri", "quillmar://docs/market-mcp/"}},
         "unknown resource 'quillmar://docs/market-mcp/'"},
        {json{{"uri", "QUILLMAR://DOCS/MARKET-MCP"}},
         "unknown resource 'QUILLMAR://DOCS/MARKET-MCP'"},
        {json{{"uri", "quillmar://docs/lua-v2x"}}, "unknown resource 'quillmar://docs/lua-v2x'"},
        {json{{"uri", "quillmar://docs/Lua-v2"}}, "unknown resource 'quillmar://docs/Lua-v2'"},
        {json{{"uri", ""}}, "unknown resource ''"},
    };
    for (const Case& c : cases) {
        auto result = read_resource(documentation_resources(), c.params);
        ASSERT_FALSE(result.has_value()) << c.params;
        EXPECT_EQ(result.error().code, -32602);
        EXPECT_EQ(result.error().message, c.message) << c.params;
    }
}

}  // namespace
}  // namespace quillmar::mcp
