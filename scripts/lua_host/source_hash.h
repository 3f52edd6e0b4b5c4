// The source hash of a strategy: SHA-256 of the script's bytes as 64 lower-case hex digits.
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

std::string sha256_hex(std::string_view bytes);

}  // namespace quillmar
