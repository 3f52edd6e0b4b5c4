// The tool catalogue: the records `tools/list` returns and the name lookup of `tools/call`.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp/catalogue/tool_schema.h"

namespace quillmar::mcp {

// The `tools` array of the tools/list result: every tool record in catalogue order.
const nlohmann::json& tool_list();

// The catalogue name of the tool a client calls `name` (byte-exact), or none when unknown.
std::optional<std::string_view> find_tool(std::string_view name);

// How tool names are advertised to the client: as catalogued (`paper.orders.submit`) or with
// every dot replaced by an underscore (`paper_orders_submit`), for clients that refuse dots.
enum class ToolNaming { dotted, underscore };

// The tools array with every name written in `naming`; the dotted form is `tool_list()`.
const nlohmann::json& tool_list(ToolNaming naming);

// The catalogue (dotted) name of the tool a client calls `name`. Dotted naming accepts only the
// catalogue name, byte-exact; underscore naming accepts the catalogue name or its underscore form,
// each byte-exact (no case folding, no mixed forms).
std::optional<std::string_view> find_tool(std::string_view name, ToolNaming naming);

// Every catalogue entry, in catalogue order, as written in the catalogue's notation.
const std::vector<ToolEntry>& tool_entries();

}  // namespace quillmar::mcp
