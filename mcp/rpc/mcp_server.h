// A Model Context Protocol server on standard input and output, made for what it serves: the
// protocol handling both Quillmar MCP servers share.
//
// One JSON-RPC message per input line; answers are compact JSON, one per output line, members in
// byte order. The server answers initialize, ping, tools/list and the resources itself, at once.
// Tool calls run one at a time in arrival order on one of two threads while the other reads on
// (see CallRelay), so a slow call holds up only the calls after it; `notifications/cancelled`
// naming a waiting or running call stops it and no answer is written for it. A line that is not one
// JSON value (not UTF-8, a NUL byte, trailing text, nesting past 128 levels, longer than 4 MiB)
// gets a -32700 answer with id null and reading goes on. Messages without an id, or without a
// string method, get no answer.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stop_token>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp/rpc/request_id.h"
#include "mcp/rpc/resources.h"
#include "mcp/rpc/tool_call.h"

namespace quillmar::mcp {

class CallRelay;
class LineReader;
class MessageWriter;

inline constexpr std::array<std::string_view, 4> kSupportedProtocolVersions = {
    "2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"};
// The answer to a request naming no supported version: the newest version still negotiated
// through `initialize` (2026-07-28 has none), so that an initialize-era client stays connected.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";
// An input line longer than this is answered with a parse error instead of being held whole.
inline constexpr std::size_t kMaxLineBytes = 4'194'304;

// Runs one accepted tool call and gives its tool result (see `tool_result`). Calls run one at a
// time, on either serving thread; once `cancel` is signalled a call should return soon, and what
// it returns is dropped.
using ToolRunner = std::function<nlohmann::json(const ToolCall& call, std::stop_token cancel)>;

// What a server serves.
struct McpServerDefinition {
    std::string name;          // serverInfo `name`
    std::string version;       // serverInfo `version`
    std::string instructions;  // initialize's `instructions`
    // tools/list's `tools`, in order; asked for once, at the first tools/list.
    std::function<nlohmann::json()> tools;
    ToolLookup find_tool;  // the tool a called name means; none refuses the call
    ToolRunner run_tool;
    std::vector<Resource> resources;  // resources/list's order; their texts outlive the server
};

// The client's `protocolVersion` when it is one the server speaks, else the default.
std::string negotiate_protocol_version(const nlohmann::json& params);

class McpServer {
  public:
    explicit McpServer(McpServerDefinition definition);

    // The answer to one input line (without its line feed), none when nothing is written; a tool
    // call runs here, on the caller's thread, and cannot be cancelled (tests, benchmarks).
    std::optional<std::string> answer_line(std::string_view line) const;

    // Serves until `in` ends or fails, on the calling thread and one more: one reads while the
    // other runs tool calls. Every answer goes to `out` whole, with a line feed, flushed. When the
    // input ends the calls still waiting are run and answered before this returns. Write failures
    // are ignored.
    void serve(std::streambuf& in, std::ostream& out) const;

  private:
    struct PendingCall {
        RequestId id;
        ToolCall call;
    };
    struct Cancellation {
        RequestId id;
    };
    // What one line asks for: nothing, an answer now, a tool call to run, a call to cancel.
    using LineAction = std::variant<std::monostate, std::string, PendingCall, Cancellation>;

    LineAction take_line(std::string_view line) const;
    std::expected<nlohmann::json, RpcError> answer_method(std::string_view method,
                                                          const nlohmann::json& params) const;
    std::string call_answer(const PendingCall& pending, std::stop_token cancel) const;
    // One of the two serving threads: reads while it is its turn, runs the calls it takes.
    void take_turns(CallRelay& relay, LineReader& reader, MessageWriter& writer) const;

    // The result text of tools/list, written once and the same for every request.
    const std::string& tools_list_result() const;

    McpServerDefinition definition_;
    mutable std::once_flag tools_listed_;
    mutable std::string tools_list_result_;
    std::string resources_list_result_;  // compact text, the same for every request
};

}  // namespace quillmar::mcp
