// The three documentation texts, compiled into the program from mcp/docs/*.md byte for byte:
// UTF-8 Markdown, line feeds only, ending in one line feed.
#pragma once

#include <string_view>

namespace quillmar::mcp {

// The market MCP contract: tool behaviour, limits, result semantics and security boundary.
std::string_view market_mcp_document();

// The Lua v2 indicator scripting API.
std::string_view lua_v2_document();

// The Lua causal strategy API, version 3.
std::string_view lua_strategy_v3_document();

}  // namespace quillmar::mcp
