// The catalogue's tools, one function per tool group (the first part of the dotted names), each
// returning its group's entries in catalogue order. catalogue.cpp sets the groups in their places.
#pragma once

#include <vector>

#include "mcp/catalogue/tool_schema.h"

namespace quillmar::mcp {

std::vector<ToolEntry> app_tools();
std::vector<ToolEntry> workspace_tools();
std::vector<ToolEntry> context_tools();
std::vector<ToolEntry> paper_tools();
std::vector<ToolEntry> market_tools();
std::vector<ToolEntry> analysis_tools();
std::vector<ToolEntry> script_tools();
std::vector<ToolEntry> strategy_tools();
std::vector<ToolEntry> backtest_tools();
std::vector<ToolEntry> research_tools();
std::vector<ToolEntry> indicator_tools();
std::vector<ToolEntry> registry_tools();

}  // namespace quillmar::mcp
