#include "scripts/strategy/identifiers.h"

namespace quillmar {

bool is_valid_identifier(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_valid_output_id(std::string_view id) {
    return id.size() <= kMaxOutputIdBytes && is_valid_identifier(id);
}

}  // namespace quillmar
