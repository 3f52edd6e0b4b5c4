#include "mcp/docs/resources.h"

#include <array>
#include <string>
#include <string_view>

#include "mcp/docs/documents.h"

namespace quillmar::mcp {

namespace {

constexpr std::string_view markdown = "text/markdown";

struct Resource {
    std::string_view uri;
    std::string_view name;
    std::string_view title;
    std::string_view description;
    std::string_view (*text)();
};

constexpr std::array<Resource, 3> resources = {{
    {"quillmar://docs/market-mcp", "Quillmar Market MCP", "Quillmar Market MCP contract",
     "Tool behavior, limits, result semantics and security boundary.", market_mcp_document},
    {"quillmar://docs/lua-v2", "Quillmar Lua v2", "Quillmar Lua v2 scripting API",
     "Manifest, data, parameter and renderer-neutral output contract.", lua_v2_document},
    {"quillmar://docs/lua-strategy-v3", "Quillmar Lua strategy v3",
     "Quillmar Lua causal strategy API",
     "Strategy manifest, causal data, order intents and backtest entry points.",
     lua_strategy_v3_document},
}};

nlohmann::json descriptor(const Resource& resource) {
    return {{"uri", std::string(resource.uri)},
            {"name", std::string(resource.name)},
            {"title", std::string(resource.title)},
            {"description", std::string(resource.description)},
            {"mimeType", std::string(markdown)}};
}

RpcError invalid_params(std::string message) {
    return RpcError{-32602, std::move(message)};
}

}  // namespace

nlohmann::json resource_list_result() {
    nlohmann::json list = nlohmann::json::array();
    for (const Resource& resource : resources) list.push_back(descriptor(resource));
    return {{"resources", std::move(list)}};
}

std::expected<nlohmann::json, RpcError> read_resource(const nlohmann::json& params) {
    if (!params.is_object()) return std::unexpected(invalid_params("resources/read requires uri"));
    auto uri_member = params.find("uri");
    if (uri_member == params.end() || !uri_member->is_string()) {
        return std::unexpected(invalid_params("resources/read requires uri"));
    }
    const std::string& uri = uri_member->get_ref<const std::string&>();
    for (const Resource& resource : resources) {
        if (uri != resource.uri) continue;
        nlohmann::json content = {{"uri", uri},
                                  {"mimeType", std::string(markdown)},
                                  {"text", std::string(resource.text())}};
        return nlohmann::json{{"contents", nlohmann::json::array({std::move(content)})}};
    }
    return std::unexpected(invalid_params("unknown resource '" + uri + "'"));
}

}  // namespace quillmar::mcp
