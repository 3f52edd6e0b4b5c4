/*
 * Keeps an id as JSON text; the string "7" keeps its quotes and so differs from the number 7.
 */
#include "mcp/rpc/request_id.h"

#include "mcp/rpc/compact_json.h"

namespace quillmar::mcp {

RequestId RequestId::of(const nlohmann::json& value,
                        const std::optional<std::string>& number_text) {
    if (value.is_number() && number_text) return RequestId(*number_text);
    return RequestId(to_compact_json(value));
}

}  // namespace quillmar::mcp
