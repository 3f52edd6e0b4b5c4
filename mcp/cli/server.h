// The stdio JSON-RPC server: one message per input line, at most one compact response per output
// line, handled strictly one after the other. The server keeps no state between messages.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "mcp/catalogue/catalogue.h"
#include "mcp/desktop/desktop_client.h"
#include "mcp/rpc/rpc_error.h"
#include "mcp/rpc/tool_call.h"

namespace quillmar::mcp {

inline constexpr std::string_view kServerName = "quillmar-market";
inline constexpr std::array<std::string_view, 4> kSupportedProtocolVersions = {
    "2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"};
// The answer to a request naming no supported version: the newest version still negotiated
// through `initialize` (2026-07-28 has none), so that an initialize-era client stays connected.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";
inline constexpr std::string_view kInstructions =
    "Bounded access to the running Quillmar desktop app. Market tools are read-only. "
    "Paper-trading mutations are explicitly simulated, require optimistic locking plus "
    "idempotency, and pass a host-owned safety policy with persistent account circuit breakers; "
    "no MCP method can reach a live broker or clear a latched breaker. The closed-bar Paper "
    "strategy runner pins its pane and source, freezes actions into a durable outbox before "
    "execution, and pauses fail-closed on drift or gaps. The persistent account kill switch can "
    "halt new entries across restarts while preserving cancel and close. Prefer summaries before "
    "detailed blocks and preserve revision metadata.";
// An input line longer than this is answered with a parse error instead of being held whole.
inline constexpr std::size_t kMaxLineBytes = 4'194'304;

// How tools are named to the client, where tools/call looks them up and where it sends them.
struct ServerOptions {
    // The names tools/list advertises and tools/call accepts.
    ToolNaming tool_naming = ToolNaming::dotted;
    // Replaces the catalogue lookup when set (tests); empty: the catalogue in `tool_naming`.
    ToolLookup find_tool;
    DesktopQuery query_desktop = quillmar::mcp::query_desktop;
};

// The client's `protocolVersion` when it is one the server speaks, else the default.
std::string negotiate_protocol_version(const nlohmann::json& params);

nlohmann::json initialize_result(const nlohmann::json& params);

// The method table: the result of `method`, or its JSON-RPC error.
std::expected<nlohmann::json, RpcError> handle_method(std::string_view method,
                                                      const nlohmann::json& params,
                                                      const ServerOptions& options);

// The response to one parsed message, or none for notifications and messages without an `id` or
// a string `method`.
std::optional<nlohmann::json> dispatch(const nlohmann::json& message, const ServerOptions& options);

// The response text to one input line (without its line feed), or none when nothing is written.
std::optional<std::string> answer_line(std::string_view line, const ServerOptions& options);

// Serves until the input ends, fails or is not UTF-8. Each response is written, followed by a
// line feed, and flushed; write failures are ignored and the loop goes on.
void serve(std::istream& in, std::ostream& out, const ServerOptions& options = {});

}  // namespace quillmar::mcp
