/*
 * Answers JSON-RPC messages one line at a time. serve takes a line from the reader, answer_line
 * parses it, dispatch checks its shape and handle_method produces a result or an error, which
 * travels back up to be written as one line. An empty optional on that path means that nothing is
 * written. Each line is finished before the next is read, so a slow tool call delays those behind
 * it.
 */
#include "mcp/cli/server.h"

#include <algorithm>

#include "common/utf8.h"
#include "common/version.h"
#include "mcp/docs/resources.h"
#include "mcp/rpc/compact_json.h"
#include "mcp/rpc/json_reader.h"
#include "mcp/rpc/line_reader.h"

namespace quillmar::mcp {

using json = nlohmann::json;

namespace {

json success_response(json id, json result) {
    json response = json::object();
    response["id"] = std::move(id);
    response["jsonrpc"] = "2.0";
    response["result"] = std::move(result);
    return response;
}

json error_response(json id, const RpcError& error) {
    json response = json::object();
    response["error"] = {{"code", error.code}, {"message", error.message}};
    response["id"] = std::move(id);
    response["jsonrpc"] = "2.0";
    return response;
}

// The id is null because a text that could not be parsed yields no id to echo; -32700 is
// JSON-RPC's code for a parse error.
std::string parse_error_text(const std::string& description) {
    return to_compact_json(
        error_response(nullptr, RpcError{-32700, "parse error: " + description}));
}

void write_message(std::ostream& out, const std::string& text) {
    // A failed write is dropped; the stream is made usable again for the next message.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) {
        out.put('\n');
        // A client waits for this answer, so it must not stay in the stream's buffer until more
        // output arrives.
        out.flush();
    }
    out.clear();
}

}  // namespace

// Missing, non-string and unsupported versions all end in the default instead of an error. A
// request for "2025-06-18" gets that back; one for "2024-11-05" gets "2025-11-25".
std::string negotiate_protocol_version(const json& params) {
    if (params.is_object()) {
        const auto requested = params.find("protocolVersion");
        if (requested != params.end() && requested->is_string()) {
            const auto& version = requested->get_ref<const std::string&>();
            if (std::ranges::find(kSupportedProtocolVersions, version) !=
                kSupportedProtocolVersions.end()) {
                return version;
            }
        }
    }
    return std::string(kDefaultProtocolVersion);
}

json initialize_result(const json& params) {
    json result = json::object();
    result["protocolVersion"] = negotiate_protocol_version(params);
    result["capabilities"] = {
        {"resources", {{"listChanged", false}, {"subscribe", false}}},
        {"tools", {{"listChanged", false}}},
    };
    result["serverInfo"] = {{"name", kServerName}, {"version", kVersion}};
    result["instructions"] = kInstructions;
    return result;
}

std::expected<json, RpcError> handle_method(std::string_view method, const json& params,
                                            const ServerOptions& options) {
    if (method == "initialize") return initialize_result(params);
    if (method == "ping") return json::object();
    // The inner braces are a pair starting with a string, which the JSON library turns into an
    // object with the single member "tools".
    if (method == "tools/list") return json{{"tools", tool_list(options.tool_naming)}};
    if (method == "tools/call") {
        if (options.find_tool)
            return handle_tool_call(params, options.find_tool, options.query_desktop);
        // The lookup carries the naming that tools/list uses, so a call is matched against the
        // names the client was shown.
        const ToolLookup catalogue = [naming = options.tool_naming](std::string_view name) {
            return find_tool(name, naming);
        };
        return handle_tool_call(params, catalogue, options.query_desktop);
    }
    if (method == "resources/list") return resource_list_result();
    if (method == "resources/read") return read_resource(params);
    return std::unexpected(RpcError{-32601, "method not found: " + std::string(method)});
}

// The id is checked before the method, so a notification runs nothing at all. An id that is
// present but null still counts as a request and is answered with null.
std::optional<json> dispatch(const json& message, const ServerOptions& options) {
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return std::nullopt;
    // Absent params become an empty object; present ones are passed on whatever their type, so
    // handlers must check it themselves.
    const auto params = message.find("params");
    auto outcome = handle_method(method->get_ref<const std::string&>(),
                                 params == message.end() ? json::object() : *params, options);
    if (!outcome) return error_response(*id, outcome.error());
    return success_response(*id, std::move(*outcome));
}

std::optional<std::string> answer_line(std::string_view line, const ServerOptions& options) {
    if (is_unicode_blank(line)) return std::nullopt;
    const auto message = read_json(line);
    if (!message) return parse_error_text(message.error());
    const auto response = dispatch(*message, options);
    if (!response) return std::nullopt;
    return to_compact_json(*response);
}

void serve(std::istream& in, std::ostream& out, const ServerOptions& options) {
    if (in.rdbuf() == nullptr) return;
    LineReader reader(*in.rdbuf(), kMaxLineBytes);
    std::string line;
    for (;;) {
        const auto status = reader.next(line);
        if (status == LineReader::Status::end) return;
        if (status == LineReader::Status::too_long) {
            // The column is the first byte past the limit: 4194304 + 1 = 4194305. The line is 1
            // because every input line is treated as a text of its own. The loop then goes on to
            // the next line.
            write_message(
                out,
                parse_error_text("line longer than " + std::to_string(kMaxLineBytes) +
                                 " bytes at line 1, column " + std::to_string(kMaxLineBytes + 1)));
            continue;
        }
        if (const auto text = answer_line(line, options)) write_message(out, *text);
    }
}

}  // namespace quillmar::mcp
