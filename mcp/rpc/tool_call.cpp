/*
 * Checks a tools/call request before anything runs, and afterwards wraps the tool's outcome for
 * the client. A failing tool gives an ordinary result marked isError, while a refused request
 * becomes an RPC error.
 */
#include "mcp/rpc/tool_call.h"

#include "mcp/rpc/compact_json.h"

namespace quillmar::mcp {

using json = nlohmann::json;

std::expected<ToolCall, RpcError> accept_tool_call(const json& params, const ToolLookup& lookup) {
    const auto name = params.is_object() ? params.find("name") : params.end();
    if (!params.is_object() || name == params.end() || !name->is_string()) {
        return std::unexpected(RpcError{-32602, "tools/call requires a tool name"});
    }
    const auto& given = name->get_ref<const std::string&>();
    const auto tool = lookup(given);
    if (!tool) return std::unexpected(RpcError{-32602, "unknown Quillmar tool '" + given + "'"});
    const auto arguments = params.find("arguments");
    // The stored name is the one the lookup gave back, not the client's. Arguments of any type,
    // null included, pass unchanged.
    return ToolCall{std::string(*tool), arguments == params.end() ? json::object() : *arguments};
}

json tool_result(std::expected<json, std::string> outcome) {
    const bool failed = !outcome.has_value();
    json value = failed ? json{{"error", std::move(outcome.error())}} : std::move(*outcome);
    // Written before value is moved away below; the number 5 gives the text "5" and no
    // structuredContent.
    json text_item = {{"type", "text"}, {"text", to_compact_json(value)}};
    json result = json::object();
    result["content"] = json::array({std::move(text_item)});
    result["isError"] = failed;
    // MCP clients reject the whole result when structuredContent is not an object, so any other
    // value travels only as text.
    if (value.is_object()) result["structuredContent"] = std::move(value);
    return result;
}

}  // namespace quillmar::mcp
