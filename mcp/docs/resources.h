// The documentation resources: `resources/list` and `resources/read`.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>

#include "mcp/rpc/rpc_error.h"

namespace quillmar::mcp {

// The whole result of resources/list.
nlohmann::json resource_list_result();

// The whole result of resources/read for the request's `params`, or the refusal to answer with.
std::expected<nlohmann::json, RpcError> read_resource(const nlohmann::json& params);

}  // namespace quillmar::mcp
