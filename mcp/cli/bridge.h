// The bridge: the MCP server with the tool catalogue, every tool call forwarded to the desktop
// application, and the documentation resources.
#pragma once

#include <expected>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "mcp/catalogue/catalogue.h"
#include "mcp/desktop/desktop_client.h"
#include "mcp/rpc/mcp_server.h"
#include "mcp/rpc/tool_call.h"

namespace quillmar::mcp {

inline constexpr std::string_view kServerName = "quillmar-market";
inline constexpr std::string_view kInstructions =
    "Bounded access to the running Quillmar desktop app. Market tools are read-only. "
    "Paper-trading mutations are explicitly simulated, require optimistic locking plus "
    "idempotency, and pass a host-owned safety policy with persistent account circuit breakers; "
    "no MCP method can reach a live broker or clear a latched breaker. The closed-bar Paper "
    "strategy runner pins its pane and source, freezes actions into a durable outbox before "
    "execution, and pauses fail-closed on drift or gaps. The persistent account kill switch can "
    "halt new entries across restarts while preserving cancel and close. Prefer summaries before "
    "detailed blocks and preserve revision metadata.";

// The exchange with the desktop application a tool call goes through: the result value or the
// failure message. `cancel` is signalled when the client cancels the call.
using DesktopQuery = std::function<std::expected<nlohmann::json, std::string>(
    std::string_view method, const nlohmann::json& params, std::stop_token cancel)>;

// How tools are named to the client, where tools/call looks them up and where it sends them.
struct BridgeOptions {
    // The names tools/list advertises and tools/call accepts.
    ToolNaming tool_naming = ToolNaming::dotted;
    // Replaces the catalogue lookup when set (tests); empty: the catalogue in `tool_naming`.
    ToolLookup find_tool;
    DesktopQuery query_desktop = quillmar::mcp::query_desktop;
};

// The tool result of a call forwarded through `query`: the desktop application's failures are
// tool results with `isError` true, never protocol errors.
nlohmann::json forward_tool_call(const ToolCall& call, const DesktopQuery& query,
                                 std::stop_token cancel);

// The bridge as an MCP server: quillmar-market, its instructions, the catalogue in the chosen
// naming, calls forwarded to the desktop application, the three documents.
McpServerDefinition bridge_definition(const BridgeOptions& options);

// Serves the bridge on `in` and `out` until the input ends (see McpServer::serve).
void serve_bridge(std::istream& in, std::ostream& out, const BridgeOptions& options = {});

}  // namespace quillmar::mcp
