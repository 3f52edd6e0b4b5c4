// Files that appear whole or not at all: written to a temporary file in the same folder, then
// renamed over the destination, so a reader never sees a half-written file and an existing file is
// replaced only by a complete one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmar {

// Writes `bytes` to `path` (mode 0644). On failure the destination is untouched, the temporary
// file is removed and the error names the path.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace quillmar
