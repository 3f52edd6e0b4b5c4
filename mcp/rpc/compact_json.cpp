#include "mcp/rpc/compact_json.h"

namespace quillmar::mcp {

// nlohmann's default object is a std::map keyed by std::string, whose comparison is by unsigned
// bytes: members come out in byte order without sorting here.
std::string to_compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillmar::mcp
