// tools/call: the one method that reaches the desktop application. The bridge only checks that
// the call names a catalogue tool, forwards the arguments unchanged, and wraps what comes back.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/rpc/rpc_error.h"

namespace quillmar::mcp {

// The catalogue lookup a call goes through: the tool's name, or none when unknown.
using ToolLookup = std::function<std::optional<std::string_view>(std::string_view name)>;
// The exchange with the desktop application a call goes through: the result value or the failure
// message.
using DesktopQuery = std::function<std::expected<nlohmann::json, std::string>(
    std::string_view method, const nlohmann::json& params)>;

// A call that passed the bridge's checks: the tool to run and its arguments as given.
struct ToolCall {
    std::string name;
    nlohmann::json arguments;
};

// Checks `params` (a name that is a string and a catalogue tool) and takes `arguments`, an empty
// object when absent. Refusals are -32602 errors; nothing is sent for them.
std::expected<ToolCall, RpcError> accept_tool_call(const nlohmann::json& params,
                                                   const ToolLookup& lookup);

// The tool result of the desktop application's outcome: `content` with one text item, the compact
// JSON text of the value on success or of {"error": message} on failure; `isError`; and
// `structuredContent`, the same value, only when it is a JSON object (a failure always is).
nlohmann::json tool_result(std::expected<nlohmann::json, std::string> outcome);

// The whole handler: accept, forward through `query`, wrap. Failures of the desktop application are
// tool results with `isError` true, never errors.
std::expected<nlohmann::json, RpcError> handle_tool_call(const nlohmann::json& params,
                                                         const ToolLookup& lookup,
                                                         const DesktopQuery& query);

}  // namespace quillmar::mcp
