#include "mcp/catalogue/catalogue.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

namespace {

// The order tools/list gives: by task rather than by group, so two groups are split (the context
// snapshots, and the backtest jobs around the history research that feeds them).
constexpr std::array<std::string_view, 65> kCatalogueOrder = {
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

// A tool's place in the catalogue order; one the order does not name goes last, so none is lost.
std::size_t catalogue_place(std::string_view name) {
    return static_cast<std::size_t>(std::ranges::find(kCatalogueOrder, name) -
                                    kCatalogueOrder.begin());
}

std::vector<ToolEntry> all_groups() {
    std::vector<ToolEntry> all;
    for (auto group : {app_tools, workspace_tools, context_tools, paper_tools, market_tools,
                       analysis_tools, script_tools, strategy_tools, backtest_tools, research_tools,
                       indicator_tools, registry_tools}) {
        std::vector<ToolEntry> entries = group();
        all.insert(all.end(), std::make_move_iterator(entries.begin()),
                   std::make_move_iterator(entries.end()));
    }
    return all;
}

std::string underscore_form(std::string_view dotted) {
    std::string name(dotted);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

bool is_underscore_form(std::string_view name, std::string_view dotted) {
    if (name.size() != dotted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != (dotted[i] == '.' ? '_' : dotted[i])) return false;
    }
    return true;
}

nlohmann::json build_tool_list(ToolNaming naming) {
    nlohmann::json tools = nlohmann::json::array();
    for (const ToolEntry& entry : tool_entries()) {
        nlohmann::json record = build_tool_record(entry);
        if (naming == ToolNaming::underscore) record["name"] = underscore_form(entry.name);
        tools.push_back(std::move(record));
    }
    return tools;
}

}  // namespace

const std::vector<ToolEntry>& tool_entries() {
    static const std::vector<ToolEntry> entries = [] {
        std::vector<ToolEntry> all = all_groups();
        std::ranges::stable_sort(
            all, {}, [](const ToolEntry& entry) { return catalogue_place(entry.name); });
        return all;
    }();
    return entries;
}

const nlohmann::json& tool_list() {
    return tool_list(ToolNaming::dotted);
}

const nlohmann::json& tool_list(ToolNaming naming) {
    // Each list is built the first time it is asked for; a session asks for one.
    if (naming == ToolNaming::underscore) {
        static const nlohmann::json underscore = build_tool_list(ToolNaming::underscore);
        return underscore;
    }
    static const nlohmann::json dotted = build_tool_list(ToolNaming::dotted);
    return dotted;
}

std::optional<std::string_view> find_tool(std::string_view name) {
    return find_tool(name, ToolNaming::dotted);
}

std::optional<std::string_view> find_tool(std::string_view name, ToolNaming naming) {
    for (const ToolEntry& entry : tool_entries()) {
        if (name == entry.name) return entry.name;
        if (naming == ToolNaming::underscore && is_underscore_form(name, entry.name))
            return entry.name;
    }
    return std::nullopt;
}

}  // namespace quillmar::mcp
