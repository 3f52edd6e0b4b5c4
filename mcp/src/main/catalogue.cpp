/*
 * Serves an empty tool list, built once at first use; every name lookup gives none.
 */
#include "mcp/src/main/catalogue.h"

namespace quillmar::mcp {

const nlohmann::json& tool_list() {
    static const nlohmann::json tools = nlohmann::json::array();
    return tools;
}

std::optional<std::string_view> find_tool(std::string_view) { return std::nullopt; }

}  // namespace quillmar::mcp
