// The desktop endpoint client: one request/response exchange with the running desktop
// application over loopback TCP, as every tool call makes it.
//
// Each call reads the endpoint file afresh, opens its own connection and closes it on every path,
// so a restarted desktop application (new port, new token) is picked up by the next call. The
// call blocks: the connect may wait 5 s, each send 5 s and each receive 27 s, unless the call is
// cancelled, which shuts the connection down at once. The token never comes back: every
// occurrence of it in what the desktop application answers reads "[redacted]".
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mcp/desktop/endpoint.h"

namespace quillmar::mcp {

inline constexpr int kReceiveTimeoutMs = 27'000;
inline constexpr int kSendTimeoutMs = 5'000;
// A stopped or hung desktop application with a full listen queue drops the handshake, and the
// system would retry it for minutes: the connect gives up after the send time-out.
inline constexpr int kConnectTimeoutMs = kSendTimeoutMs;
inline constexpr std::size_t kReceiveBufferBytes = 8'192;
// The largest answer accepted; one byte more is read to tell an over-long answer apart.
inline constexpr std::size_t kResponseLimitBytes = 1'048'576;

// One request line. The members are written in this order, not sorted; objects inside `params`
// are sorted like all output.
struct LocalMcpRequest {
    std::string_view token;
    std::string_view method;
    const nlohmann::json& params;
};

// The request as sent: compact JSON and one line feed.
std::string encode_request(const LocalMcpRequest& request);

struct LocalMcpResponse {
    bool ok = false;
    nlohmann::json result;             // null when absent
    std::optional<std::string> error;  // none when absent or null
};

// Parses the desktop application's answer. Failures read "invalid Quillmar response: " and the
// reader's description (not JSON, empty, trailing data, `ok` missing or not boolean, `error` not a
// string, a member given twice).
std::expected<LocalMcpResponse, std::string> parse_desktop_response(std::string_view bytes);

// `result` when `ok` is true; otherwise the `error` text, or "Quillmar query failed" without one.
std::expected<nlohmann::json, std::string> response_outcome(LocalMcpResponse response);

// Every occurrence of `token` in the outcome's texts (the failure message; the value's strings
// and member names) replaced by "[redacted]". An empty token changes nothing.
void redact_token(std::expected<nlohmann::json, std::string>& outcome, std::string_view token);

// What the desktop application's answer `received` (as read, at most kResponseLimitBytes + 1
// bytes) means for the call: the outcome of the parsed answer, or the failure for an over-long or
// unreadable one; the token redacted either way.
std::expected<nlohmann::json, std::string> desktop_answer_outcome(std::string_view received,
                                                                  std::string_view token);

// Connects to `target`, sends the request, reads the answer until the desktop application closes
// the connection (at most kResponseLimitBytes + 1 bytes held) and returns its outcome with the
// token redacted. `cancel` shuts the connection down, ending a connect, send or receive at once.
std::expected<nlohmann::json, std::string> exchange_with_desktop(const DesktopTarget& target,
                                                                 std::string_view method,
                                                                 const nlohmann::json& params,
                                                                 std::stop_token cancel = {});

// The whole call: endpoint file at `endpoint_path()`, its checks, then the exchange. The result
// value, or the failure message to show the user.
std::expected<nlohmann::json, std::string> query_desktop(std::string_view method,
                                                         const nlohmann::json& params,
                                                         std::stop_token cancel = {});

}  // namespace quillmar::mcp
