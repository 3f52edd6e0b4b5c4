// tools/call as every MCP server here takes it: the call's checks and the tool result's layout.
// What a tool does is the server's own.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/rpc/rpc_error.h"

namespace quillmar::mcp {

// The lookup a call goes through: the tool's own name for the name called, none when unknown.
using ToolLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// A call that passed the checks: the tool to run and its arguments as given.
struct ToolCall {
    std::string name;
    nlohmann::json arguments;
};

// Checks `params` (a `name` that is a string and names a tool) and takes `arguments`, an empty
// object when absent. Refusals are -32602 errors ("tools/call requires a tool name", "unknown
// Quillmar tool '…'"); nothing runs for them.
std::expected<ToolCall, RpcError> accept_tool_call(const nlohmann::json& params,
                                                   const ToolLookup& lookup);

// The tool result of an outcome: `content` with one text item, the compact JSON text of the
// value on success or of {"error": message} on failure; `isError`; and `structuredContent`, the
// same value, only when it is a JSON object (a failure always is).
nlohmann::json tool_result(std::expected<nlohmann::json, std::string> outcome);

}  // namespace quillmar::mcp
