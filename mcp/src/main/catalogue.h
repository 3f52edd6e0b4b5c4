// The tool catalogue: the records `tools/list` returns and the name lookup of `tools/call`.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::mcp {

// The `tools` array of the tools/list result: every tool record in catalogue order.
const nlohmann::json& tool_list();

// The catalogue name of the tool a client calls `name` (byte-exact), or none when unknown.
std::optional<std::string_view> find_tool(std::string_view name);

}  // namespace quillmar::mcp
