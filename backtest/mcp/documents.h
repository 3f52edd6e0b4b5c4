// The texts `quillmar-backtest mcp` serves as resources, compiled into the program byte for byte
// (the build embeds them; see backtest/cli/CMakeLists.txt).
#pragma once

#include <span>
#include <string_view>

namespace quillmar::mcp_documents {

// docs/strategy-guide.md: the strategy author's guide, in English.
std::string_view strategy_guide();
// mcp/docs/lua-strategy-v3.md: the strategy API as the bridge serves it, in Chinese.
std::string_view lua_strategy_v3();

// One file of examples/.
struct ExampleFile {
    std::string_view name;  // "ema_cross.lua"
    std::string_view uri;   // "quillmar://examples/ema_cross.lua"
    std::string_view (*text)();
};

// Every file of examples/, by name.
std::span<const ExampleFile> examples();

}  // namespace quillmar::mcp_documents
