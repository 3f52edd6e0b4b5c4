// Resources an MCP server offers: resources/list and resources/read over a fixed list of texts.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "mcp/rpc/rpc_error.h"

namespace quillmar::mcp {

// One resource: its descriptor and its text. The strings must outlive the server that lists them.
struct Resource {
    std::string_view uri;
    std::string_view name;
    std::string_view title;
    std::string_view description;
    std::string_view mime_type;
    std::string_view text;
};

// The whole result of resources/list: `resources`, the descriptors in the given order.
nlohmann::json resource_list_result(std::span<const Resource> resources);

// The whole result of resources/read for the request's `params`: `contents` with the text of the
// resource whose URI matches `uri` byte for byte. A -32602 refusal when `uri` is not a string
// ("resources/read requires uri") or names no resource ("unknown resource '…'").
std::expected<nlohmann::json, RpcError> read_resource(std::span<const Resource> resources,
                                                      const nlohmann::json& params);

}  // namespace quillmar::mcp
