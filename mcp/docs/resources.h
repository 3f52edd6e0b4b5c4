// The bridge's documentation resources: the three documents with their descriptors.
#pragma once

#include <array>

#include "mcp/rpc/resources.h"

namespace quillmar::mcp {

// In list order: the market MCP contract, the Lua v2 indicator API, the Lua strategy API v3.
std::array<Resource, 3> documentation_resources();

}  // namespace quillmar::mcp
