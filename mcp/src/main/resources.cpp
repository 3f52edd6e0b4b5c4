/*
 * Offers no resources: the list is empty and every read fails with JSON-RPC error -32602, whatever
 * its parameters.
 */
#include "mcp/src/main/resources.h"

namespace quillmar::mcp {

nlohmann::json resource_list_result() { return {{"resources", nlohmann::json::array()}}; }

std::expected<nlohmann::json, RpcError> read_resource(const nlohmann::json&) {
    return std::unexpected(RpcError{-32602, "unknown resource"});
}

}  // namespace quillmar::mcp
