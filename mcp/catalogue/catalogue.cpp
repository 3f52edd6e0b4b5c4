#include "mcp/catalogue/catalogue.h"

#include <algorithm>
#include <string>

#include "mcp/catalogue/tool_entries.h"

namespace quillmar::mcp {

namespace {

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
        std::vector<ToolEntry> all = desk_and_market_tools();
        std::vector<ToolEntry> more = script_and_registry_tools();
        all.insert(all.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
        return all;
    }();
    return entries;
}

const nlohmann::json& tool_list() {
    return tool_list(ToolNaming::dotted);
}

const nlohmann::json& tool_list(ToolNaming naming) {
    static const nlohmann::json dotted = build_tool_list(ToolNaming::dotted);
    static const nlohmann::json underscore = build_tool_list(ToolNaming::underscore);
    return naming == ToolNaming::underscore ? underscore : dotted;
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
