/*
 * Builds both resource results from a fixed list. Listing turns each entry into a descriptor
 * without its text, and reading looks for the uri asked for and returns that entry's text or an
 * invalid-params error.
 */
#include "mcp/rpc/resources.h"

#include <string>

namespace quillmar::mcp {

namespace {

nlohmann::json descriptor(const Resource& resource) {
    return {{"uri", std::string(resource.uri)},
            {"name", std::string(resource.name)},
            {"title", std::string(resource.title)},
            {"description", std::string(resource.description)},
            {"mimeType", std::string(resource.mime_type)}};
}

RpcError invalid_params(std::string message) {
    return RpcError{-32602, std::move(message)};
}

}  // namespace

nlohmann::json resource_list_result(std::span<const Resource> resources) {
    nlohmann::json list = nlohmann::json::array();
    for (const Resource& resource : resources) list.push_back(descriptor(resource));
    return {{"resources", std::move(list)}};
}

std::expected<nlohmann::json, RpcError> read_resource(std::span<const Resource> resources,
                                                      const nlohmann::json& params) {
    const auto uri_member = params.is_object() ? params.find("uri") : params.end();
    // The tests run left to right, so uri_member is looked into only when it points at a member.
    if (!params.is_object() || uri_member == params.end() || !uri_member->is_string())
        return std::unexpected(invalid_params("resources/read requires uri"));
    const std::string& uri = uri_member->get_ref<const std::string&>();
    for (const Resource& resource : resources) {
        // The first match wins, so a later resource with the same uri is never read.
        if (uri != resource.uri) continue;
        nlohmann::json content = {{"uri", uri},
                                  {"mimeType", std::string(resource.mime_type)},
                                  {"text", std::string(resource.text)}};
        // The explicit array keeps contents a list even with its single entry.
        return nlohmann::json{{"contents", nlohmann::json::array({std::move(content)})}};
    }
    return std::unexpected(invalid_params("unknown resource '" + uri + "'"));
}

}  // namespace quillmar::mcp
