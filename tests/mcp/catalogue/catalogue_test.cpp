/*
 * Pins the tool catalogue to exact JSON text, so a changed word, limit or member in a sampled
 * record fails a test. The first tests walk the whole list for order, counts, hints and schema
 * shape; the next ones compare chosen records or single arguments through record_of, expect_record
 * and expect_argument. The last ones check find_tool in both naming forms against tool_list and
 * tool_entries, which have to run in the same order because they are matched by index.
 */
#include "mcp/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace quillmar::mcp {
namespace {

using nlohmann::json;

// Scans the dotted list and returns a reference into it, so the list behind tool_list() has to
// outlive the call. An unknown name is reported without stopping the test, and the caller gets a
// static null value, since a reference to a local one would dangle.
const json& record_of(std::string_view name) {
    for (const json& record : tool_list()) {
        if (record["name"] == name) return record;
    }
    static const json none;
    ADD_FAILURE() << "no tool " << name;
    return none;
}

// Records are compared as written (compact, members in byte order), so member order counts too.
void expect_record(std::string_view name, std::string_view expected) {
    // dump() without an indent writes no spaces and keeps number kinds apart: 10 and 10.0 give
    // different text, though they compare equal as JSON values.
    EXPECT_EQ(record_of(name).dump(), expected) << name;
}

// Compares the schema of one argument and leaves the rest of the record alone. The lookups are on
// const JSON, where operator[] does not add a missing member, so the tool must really have the
// argument named here.
void expect_argument(std::string_view tool, const char* argument, std::string_view expected) {
    EXPECT_EQ(record_of(tool)["inputSchema"]["properties"][argument].dump(), expected)
        << tool << " " << argument;
}

TEST(Catalogue, HoldsTheToolsInCatalogueOrder) {
    const json& tools = tool_list();
    // A wrong count ends this test here, before the long comparison below. A new tool changes this
    // number, the order list and the other totals of 65 in these tests, as well as the count of
    // its profile.
    ASSERT_EQ(tools.size(), 65u);
    // The tools come in groups, but the catalogue order splits two of them.
    const std::vector<std::string> order = {
        "app.get_capabilities",
        "workspace.get",
        "context.get_workspace_snapshot",
        "paper.account.get",
        "paper.health.get",
        "paper.positions.list",
        "paper.orders.list",
        "paper.audit.list",
        "paper.incidents.list",
        "paper.kill_switch.get",
        "paper.kill_switch.engage",
        "paper.risk.preview",
        "paper.orders.submit",
        "paper.orders.cancel",
        "paper.positions.close",
        "paper.strategy.status",
        "paper.strategy.start",
        "paper.strategy.resume",
        "paper.strategy.stop",
        "market.get_bars",
        "market.get_footprint",
        "market.get_trades",
        "market.get_orderbook",
        "market.get_liquidations",
        "market.get_open_interest",
        "market.get_funding",
        "context.get_market_snapshot",
        "analysis.get_cvd",
        "analysis.get_order_splits",
        "analysis.get_footprint_signals",
        "analysis.get_tpo",
        "analysis.get_vwap",
        "analysis.get_volume_profile",
        "script.list",
        "script.inspect",
        "script.test",
        "strategy.inspect",
        "strategy.save",
        "backtest.run",
        "research.history.request",
        "research.history.get_status",
        "research.history.cancel",
        "backtest.get_status",
        "backtest.get_result",
        "backtest.cancel",
        "backtest.compare",
        "indicator.list_instances",
        "indicator.get_output",
        "indicator.add",
        "indicator.update",
        "indicator.remove",
        "indicator.undo",
        "registry.list",
        "registry.get",
        "registry.list_drafts",
        "registry.get_draft",
        "registry.create_draft",
        "registry.update_draft",
        "registry.delete_draft",
        "registry.install",
        "registry.uninstall",
        "registry.remove",
        "registry.favorite",
        "registry.unfavorite",
        "registry.publish",
    };
    // The two split groups are context, with one tool near the top and one after the market tools,
    // and backtest, where the three research.history tools stand between backtest.run and
    // backtest.get_status.
    std::vector<std::string> listed;
    for (const json& tool : tools) listed.push_back(tool["name"].get<std::string>());
    EXPECT_EQ(listed, order);

    // The comparison above would still pass if one name stood twice in both lists. A set drops
    // repeats, so 65 entries here mean 65 different names.
    std::set<std::string> names;
    for (const json& tool : tools) names.insert(tool["name"].get<std::string>());
    EXPECT_EQ(names.size(), 65u);
}

// Groups the tools by the text of their hints and compares each group's size with the profile that
// produces the same text. The five counts, 40 + 7 + 9 + 5 + 4, add up to the 65 tools, so no tool
// is left outside a profile.
TEST(Catalogue, ProfilesCountAndHints) {
    std::map<std::string, int> by_hints;
    for (const json& tool : tool_list()) {
        const json& hints = tool["annotations"];
        ASSERT_EQ(hints.size(), 4u);
        EXPECT_EQ(hints["openWorldHint"], false);
        // A new key starts at 0, so the first tool with a given set of hints makes it 1. Using the
        // dumped text as key works because equal objects dump with their members in the same
        // order.
        by_hints[hints.dump()] += 1;
    }
    // This has to come before the lookups below: operator[] on a map inserts a missing key, so a
    // profile without tools would raise the size.
    EXPECT_EQ(by_hints.size(), 5u);
    EXPECT_EQ(by_hints[profile_hints(ToolProfile::read).dump()], 40);
    EXPECT_EQ(by_hints[profile_hints(ToolProfile::write).dump()], 7);
    EXPECT_EQ(by_hints[profile_hints(ToolProfile::write_nonidempotent).dump()], 9);
    EXPECT_EQ(by_hints[profile_hints(ToolProfile::destructive).dump()], 5);
    EXPECT_EQ(by_hints[profile_hints(ToolProfile::destructive_nonidempotent).dump()], 4);

    // The counts above compare the catalogue with profile_hints itself and would miss a flag that
    // is wrong in both. These literals fix two profiles independently, and the full records
    // further down do the same for read.
    EXPECT_EQ(
        profile_hints(ToolProfile::write_nonidempotent).dump(),
        R"({"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false})");
    EXPECT_EQ(
        profile_hints(ToolProfile::destructive).dump(),
        R"({"destructiveHint":true,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false})");
}

TEST(Catalogue, EverySchemaIsAClosedObject) {
    for (const json& tool : tool_list()) {
        const json& schema = tool["inputSchema"];
        // Four members in total, together with the four named checks below, leave no room for a
        // fifth at the top level of a schema.
        EXPECT_EQ(schema.size(), 4u) << tool["name"];
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        EXPECT_TRUE(schema["properties"].is_object());
        EXPECT_TRUE(schema["required"].is_array());
        // Every required argument is one the tool has.
        for (const json& name : schema["required"]) {
            // A name in required that properties lacks would make the tool impossible to call,
            // because additionalProperties is false and the argument could then neither be left
            // out nor be sent.
            EXPECT_TRUE(schema["properties"].contains(name.get<std::string>()))
                << tool["name"] << " " << name;
        }
    }
}

// A tool that takes nothing still carries an empty properties object and an empty required array;
// neither member is dropped.
TEST(Catalogue, ToolWithoutArguments) {
    expect_record(
        "workspace.get",
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},)"
        R"("description":"Get the active local workspace, its stable pane IDs, symbols, timeframes, and active pane.",)"
        R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},)"
        R"("name":"workspace.get"})");
}

// Both arguments are optional, so required stays empty. The limit of 16 panes stands twice, in the
// description and as maxItems, and a change to one has to be made in the other and here.
TEST(Catalogue, ArrayOfUniqueIntegersWithDefaultSibling) {
    expect_record(
        "context.get_workspace_snapshot",
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},)"
        R"("description":"Capture token-efficient summaries for up to 16 time-based market panes in one UI-thread snapshot, with a joint revision and explicit last-bar alignment evidence.",)"
        R"("inputSchema":{"additionalProperties":false,"properties":{)"
        R"("bars":{"default":100,"description":"Newest loaded bars aggregated independently for each pane.","maximum":500,"minimum":1,"type":"integer"},)"
        R"("pane_ids":{"description":"Stable time-based market pane IDs returned by workspace.get. Omit to include every queryable pane.","items":{"minimum":1,"type":"integer"},"maxItems":16,"minItems":1,"type":"array","uniqueItems":true}},)"
        R"("required":[],"type":"object"},"name":"context.get_workspace_snapshot"})");
}

// Sorting applies to object members, not to array elements. The properties therefore begin with
// expected_revision, while required begins with order_id, as the catalogue wrote it.
TEST(Catalogue, RequiredListKeepsItsOwnOrder) {
    expect_record(
        "paper.orders.cancel",
        R"({"annotations":{"destructiveHint":true,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false},)"
        R"("description":"Cancel one working order in the active simulated account. Requires optimistic locking and an idempotency key; cancellation remains available regardless of the entry risk policy.",)"
        R"("inputSchema":{"additionalProperties":false,"properties":{)"
        R"("expected_revision":{"description":"Revision returned by paper.account.get, paper.positions.list, paper.orders.list, or paper.risk.preview.","pattern":"^[a-f0-9]{64}$","type":"string"},)"
        R"("idempotency_key":{"description":"Unique key used to protect a retry of this exact Paper mutation.","maxLength":128,"minLength":8,"type":"string"},)"
        R"("order_id":{"description":"Working order ID returned by paper.orders.list or paper.orders.submit.","minimum":1,"type":"integer"}},)"
        R"("required":["order_id","expected_revision","idempotency_key"],"type":"object"},"name":"paper.orders.cancel"})");

    // The longer list shows the same with eight names: sorted, it would begin with
    // expected_market, but pane_id comes first.
    const json& submit = record_of("paper.orders.submit")["inputSchema"]["required"];
    EXPECT_EQ(
        submit.dump(),
        R"(["pane_id","side","kind","size","size_unit","expected_market","expected_revision","idempotency_key"])");
}

TEST(Catalogue, EnumsWithDefaultsAndTheSigmasArray) {
    expect_record(
        "analysis.get_vwap",
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},)"
        R"("description":"Calculate session VWAP, weighted deviation and sigma bands for day/week/month/quarter sessions.",)"
        R"("inputSchema":{"additionalProperties":false,"properties":{)"
        R"("from_ms":{"minimum":0,"type":"integer"},)"
        R"("limit":{"maximum":5000,"minimum":1,"type":"integer"},)"
        R"("pane_id":{"description":"Stable pane ID. Omit to use the active pane.","minimum":1,"type":"integer"},)"
        R"("period":{"default":"day","enum":["day","week","month","quarter"],"type":"string"},)"
        R"("session_open_hour":{"maximum":23,"minimum":0,"type":"integer"},)"
        R"("session_open_minute":{"maximum":59,"minimum":0,"type":"integer"},)"
        R"("sessions":{"maximum":120,"minimum":1,"type":"integer"},)"
        R"("sigmas":{"default":[1,2],"items":{"maximum":10,"minimum":0.05,"type":"number"},"maxItems":8,"type":"array"},)"
        R"("source":{"default":"hlc3","enum":["open","high","low","close","hl2","hlc3","ohlc4"],"type":"string"},)"
        R"("to_ms":{"minimum":0,"type":"integer"}},)"
        R"("required":[],"type":"object"},"name":"analysis.get_vwap"})");

    // JSON values of 10 and 10.0 compare equal, so the number kinds are asked for directly: 0.05
    // is a float, while the bound 10 and the default 1 must stay integers to be written without a
    // decimal point.
    const json& sigmas = record_of("analysis.get_vwap")["inputSchema"]["properties"]["sigmas"];
    EXPECT_TRUE(sigmas["items"]["minimum"].is_number_float());
    EXPECT_TRUE(sigmas["items"]["maximum"].is_number_integer());
    EXPECT_TRUE(sigmas["default"][0].is_number_integer());

    expect_argument(
        "paper.risk.preview", "position_mode",
        R"({"default":"one_way","description":"Agent Paper v2 intentionally excludes hedge mode.","enum":["one_way"],"type":"string"})");
    expect_argument(
        "paper.strategy.stop", "discard_pending",
        R"({"default":false,"description":"Explicitly abandon any uncommitted durable runner actions. False preserves them for paper.strategy.resume.","type":"boolean"})");
}

// A decimal may come as a JSON number or as text. The doubled backslash is JSON escaping inside a
// raw string, so the pattern itself holds one. It takes "12", "+12.5" and up to eight decimals,
// but not "-1", ".5" or nine decimals.
TEST(Catalogue, DecimalsAreOneOfNumberOrDecimalText) {
    const char* positive =
        R"({"oneOf":[{"exclusiveMinimum":0,"type":"number"},{"pattern":"^[+]?[0-9]+(?:\\.[0-9]{1,8})?$","type":"string"}]})";
    expect_argument("backtest.run", "initial_capital", positive);
    expect_argument("backtest.run", "lot_size", positive);
    expect_argument("backtest.run", "tick_size", positive);
    // Zero is allowed here, so the number branch has minimum in place of exclusiveMinimum, and the
    // default sits beside oneOf instead of inside a branch.
    expect_argument(
        "backtest.run", "minimum_notional",
        R"({"default":0,"oneOf":[{"minimum":0,"type":"number"},{"pattern":"^[+]?[0-9]+(?:\\.[0-9]{1,8})?$","type":"string"}]})");
    // The two percentages are plain numbers without a text form, and their lower bound is itself
    // excluded: -100 fails and 1000 passes here, while 0 fails and 100 passes for the share of a
    // position to close.
    expect_argument(
        "backtest.run", "risk_free_rate_percent",
        R"({"default":0,"description":"Annual risk-free rate in percent.","exclusiveMinimum":-100,"maximum":1000,"type":"number"})");
    expect_argument(
        "paper.positions.close", "percent",
        R"({"description":"Percentage of the current one-way position to close.","exclusiveMinimum":0,"maximum":100,"type":"number"})");
}

// Here additionalProperties holds a schema instead of false: the keys are free, but a value must
// be a number, a boolean or a string, so null, arrays and nested objects do not fit. At most 128
// entries are allowed.
TEST(Catalogue, ParameterMaps) {
    const char* map =
        R"({"additionalProperties":{"type":["number","boolean","string"]},"maxProperties":128,"type":"object"})";
    expect_argument("paper.strategy.start", "params", map);
    expect_argument("indicator.add", "params", map);
    // With a description the text differs in the middle, because that member sorts between
    // additionalProperties and maxProperties. The shared literal cannot be reused for this tool.
    expect_argument(
        "script.test", "params",
        R"({"additionalProperties":{"type":["number","boolean","string"]},"description":"Typed input overrides keyed by stable manifest input ID.","maxProperties":128,"type":"object"})");
}

TEST(Catalogue, StringArraysAndTheSemverPattern) {
    expect_record(
        "backtest.compare",
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},)"
        R"("description":"Compare metrics from two to eight completed backtest jobs using the same result contract.",)"
        R"("inputSchema":{"additionalProperties":false,"properties":{)"
        R"("job_ids":{"items":{"minLength":1,"type":"string"},"maxItems":8,"minItems":2,"type":"array"}},)"
        R"("required":["job_ids"],"type":"object"},"name":"backtest.compare"})");

    // The semver pattern wants three numbers without leading zeros and allows one suffix: "1.4.0"
    // and "1.4.0-rc.1" match, "1.4" and "01.4.0" do not.
    expect_record(
        "registry.publish",
        R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false},)"
        R"("description":"Validate a Lua v2 indicator or Lua v3 strategy locally, then ask the Registry to validate, sign, and publish the immutable version immediately.",)"
        R"("inputSchema":{"additionalProperties":false,"properties":{)"
        R"("changelog":{"maxLength":4000,"type":"string"},)"
        R"("minimum_client_version":{"maxLength":64,"type":"string"},)"
        R"("script_id":{"description":"Local .lua file ID from script.list. Mutually exclusive with source.","maxLength":255,"minLength":1,"type":"string"},)"
        R"("semver":{"pattern":"^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(?:[-+][0-9A-Za-z.-]+)?$","type":"string"},)"
        R"("source":{"description":"Inline Lua source. Mutually exclusive with script_id.","maxLength":524288,"minLength":1,"type":"string"},)"
        R"("tags":{"items":{"maxLength":32,"minLength":1,"type":"string"},"maxItems":8,"type":"array"},)"
        R"("visibility":{"enum":["public_source","public_protected","private"],"type":"string"}},)"
        R"("required":["semver","visibility"],"type":"object"},"name":"registry.publish"})");
}

// A script arrives either as script_id or as source, and the descriptions call the two mutually
// exclusive. A plain required list cannot express that choice: naming one of them would rule out
// calls that use the other.
TEST(Catalogue, ScriptOrSourceIsNeverRequiredBySchema) {
    for (const char* tool :
         {"script.inspect", "script.test", "strategy.inspect", "backtest.run", "indicator.add",
          "registry.create_draft", "registry.update_draft", "registry.publish"}) {
        const json& required = record_of(tool)["inputSchema"]["required"];
        for (const json& name : required) {
            EXPECT_NE(name, "script_id") << tool;
            EXPECT_NE(name, "source") << tool;
        }
    }
    // This revision is an integer counted from 1, unlike the argument of the same name in the
    // paper tools, which is 64 hexadecimal digits of text. The two must not share one definition.
    expect_argument(
        "registry.update_draft", "expected_revision",
        R"({"description":"Revision returned by registry.get_draft; stale writes are rejected.","minimum":1,"type":"integer"})");
    expect_argument(
        "registry.list", "query",
        R"({"description":"Optional title, slug, summary, or tag search.","maxLength":200,"type":"string"})");
    expect_argument("indicator.undo", "undo_token",
                    R"({"pattern":"^[a-f0-9]{32}$","type":"string"})");
}

TEST(Catalogue, NoDescriptionKeepsAPlaceholderMark) {
    for (const json& tool : tool_list()) {
        // Dumping the whole record searches names, enum values and argument descriptions along
        // with the tool's own description. By default dump() leaves UTF-8 unescaped, so the three
        // bytes of the mark can be searched for directly.
        const std::string text = tool.dump();
        EXPECT_EQ(text.find("\xE2\x9F\xA8"), std::string::npos) << tool["name"];  // ⟨
    }
}

TEST(FindTool, MatchesCatalogueNamesByteExactly) {
    // The result is an optional compared straight with the text. An empty optional is unequal to
    // any value, so a failed lookup fails the check without being dereferenced.
    EXPECT_EQ(find_tool("workspace.get"), "workspace.get");
    EXPECT_EQ(find_tool("registry.publish"), "registry.publish");
    // These are near misses: another case, a trailing space, a bare group, empty text, the
    // underscore form under the default naming, and a prefix that several tools share.
    for (std::string_view unknown :
         {"Workspace.get", "workspace.get ", "workspace", "", "workspace_get", "paper.orders"}) {
        EXPECT_FALSE(find_tool(unknown).has_value()) << unknown;
    }
    for (const ToolEntry& entry : tool_entries()) EXPECT_EQ(find_tool(entry.name), entry.name);
}

// Whichever form comes in, the result is the dotted catalogue name. It cannot be found by turning
// underscores into dots, because kill_switch has an underscore of its own and would become
// paper.kill.switch.engage.
TEST(FindTool, UnderscoreNamingAcceptsBothForms) {
    EXPECT_EQ(find_tool("paper_kill_switch_engage", ToolNaming::underscore),
              "paper.kill_switch.engage");
    EXPECT_EQ(find_tool("paper.kill_switch.engage", ToolNaming::underscore),
              "paper.kill_switch.engage");
    // A name has to be wholly in one form. A mixed one is refused even under underscore naming,
    // and dotted naming does not take the underscore form at all.
    EXPECT_FALSE(find_tool("paper.kill_switch_engage", ToolNaming::underscore).has_value());
    EXPECT_FALSE(find_tool("paper_kill_switch_engage", ToolNaming::dotted).has_value());

    const json& advertised = tool_list(ToolNaming::underscore);
    ASSERT_EQ(advertised.size(), 65u);
    std::set<std::string> names;
    // Index i must mean the same tool in the advertised list, in tool_entries() and in the dotted
    // list; the checks below rest on that shared order.
    for (std::size_t i = 0; i < advertised.size(); ++i) {
        const std::string name = advertised[i]["name"].get<std::string>();
        EXPECT_EQ(name.find('.'), std::string::npos);
        names.insert(name);
        EXPECT_EQ(find_tool(name, ToolNaming::underscore), tool_entries()[i].name);
        // Puts the dotted name back into a copy of the record. If the copy then equals the dotted
        // record, the naming changed the name and nothing else.
        json dotted = advertised[i];
        dotted["name"] = std::string(tool_entries()[i].name);
        EXPECT_EQ(dotted, tool_list()[i]);
    }
    EXPECT_EQ(names.size(), 65u);  // no two tools collapse into one underscore name
}

TEST(FindTool, UnderscoreNamesAreOneToOneWithTheCatalogueAndFitStrictHosts) {
    const std::regex accepted_by_model_apis("^[a-zA-Z0-9_-]{1,64}$");
    // The keys are owned strings, while the values are views into the names of tool_entries(),
    // which therefore have to stay alive until the last loop.
    std::map<std::string, std::string_view> tool_of_name;  // every name either form takes
    const json& advertised = tool_list(ToolNaming::underscore);
    for (std::size_t i = 0; i < tool_entries().size(); ++i) {
        const std::string_view dotted = tool_entries()[i].name;
        const std::string underscore = advertised[i]["name"].get<std::string>();
        EXPECT_TRUE(std::regex_match(underscore, accepted_by_model_apis)) << underscore;
        // emplace gives false when the key is already taken, so a name that would stand for two
        // tools fails here, whether the clash is within one form or between the two.
        EXPECT_TRUE(tool_of_name.emplace(std::string(dotted), dotted).second) << dotted;
        // A name without a dot would read the same in both forms and clash with itself, so it is
        // entered once. The names pinned above all have a dot, which makes two entries for each
        // tool, 130 in all.
        if (underscore != dotted) {
            EXPECT_TRUE(tool_of_name.emplace(underscore, dotted).second) << underscore;
        }
    }
    for (const auto& [name, tool] : tool_of_name)
        EXPECT_EQ(find_tool(name, ToolNaming::underscore), tool) << name;
}

}  // namespace
}  // namespace quillmar::mcp
