// The bridge's one JSON writer: everything it prints, and the tool results' text, use this form.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillmar::mcp {

// Compact JSON (no white space between tokens), object members in ascending byte order of their
// names at every depth, non-ASCII text as plain UTF-8. Bytes that are not valid UTF-8 (only
// possible in texts built from file paths) are written as U+FFFD.
std::string to_compact_json(const nlohmann::json& value);

}  // namespace quillmar::mcp
