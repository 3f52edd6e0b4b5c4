#include "mcp/docs/resources.h"

#include "mcp/docs/documents.h"

namespace quillmar::mcp {

std::array<Resource, 3> documentation_resources() {
    constexpr std::string_view markdown = "text/markdown";
    return {{
        {"quillmar://docs/market-mcp", "Quillmar Market MCP", "Quillmar Market MCP contract",
         "Tool behavior, limits, result semantics and security boundary.", markdown,
         market_mcp_document()},
        {"quillmar://docs/lua-v2", "Quillmar Lua v2", "Quillmar Lua v2 scripting API",
         "Manifest, data, parameter and renderer-neutral output contract.", markdown,
         lua_v2_document()},
        {"quillmar://docs/lua-strategy-v3", "Quillmar Lua strategy v3",
         "Quillmar Lua causal strategy API",
         "Strategy manifest, causal data, order intents and backtest entry points.", markdown,
         lua_strategy_v3_document()},
    }};
}

}  // namespace quillmar::mcp
