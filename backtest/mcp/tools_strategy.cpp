// strategy_check: the inspection `quillmar-backtest check` prints.
#include "backtest/mcp/tool_arguments.h"
#include "backtest/mcp/tool_results.h"
#include "backtest/mcp/tools.h"
#include "common/json/json_writer.h"
#include "scripts/strategy/prepared_strategy.h"

namespace quillmar {

using Json = nlohmann::json;

namespace {

ToolOutcome strategy_check(const Json& arguments, const ToolContext& context) {
    StrategyArgument strategy;
    if (auto read = read_arguments(
            arguments, [&](json::MemberReader& r) { strategy = read_strategy_argument(r); });
        !read) {
        return std::unexpected(read.error());
    }
    auto text = load_strategy(strategy, context.paths);
    if (!text) return std::unexpected(text.error());
    // Standard output carries the protocol: nothing the manifest prints may reach it.
    const PreparedStrategy prepared =
        prepare_strategy(std::move(text->source), ScriptLimits{}, ScriptPrint::Silent);
    json::Writer out(json::Layout::Compact);
    write_inspection(out, prepared.inspection());
    out.finish();
    return document_value(out.text());
}

}  // namespace

McpTool strategy_check_tool() {
    return {
        "strategy_check",
        "Check a strategy",
        "Inspects a Lua strategy without running it, as `quillmar-backtest check` does: its "
        "source hash, its manifest (id, title, inputs with defaults and ranges) and its "
        "diagnostics. A strategy with an error diagnostic cannot be back-tested; fix those first.",
        {{"type", "object"},
         {"properties", strategy_schema_properties()},
         {"additionalProperties", false}},
        {{"type", "object"},
         {"properties",
          {{"source_hash", {{"type", "string"}}},
           {"manifest", {{"type", "object"}}},
           {"diagnostics", {{"type", "array"}, {"items", {{"type", "object"}}}}}}},
         {"required", {"source_hash", "manifest", "diagnostics"}}},
        strategy_check,
    };
}

}  // namespace quillmar
