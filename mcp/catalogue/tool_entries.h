// The catalogue entries, in catalogue order, written in the notation of tool_schema.h.
#pragma once

#include <vector>

#include "mcp/catalogue/tool_schema.h"

namespace quillmar::mcp {

// Application, workspace, context, paper-trading, market and analysis tools (1 to 33).
std::vector<ToolEntry> desk_and_market_tools();

// Script, strategy, backtest, research, indicator and registry tools (34 to 65).
std::vector<ToolEntry> script_and_registry_tools();

}  // namespace quillmar::mcp
