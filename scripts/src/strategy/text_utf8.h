// UTF-8 text helpers of the strategy host: Lua strings are bytes, the system's texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

bool is_valid_utf8(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD, so that script strings reaching a
// document are always valid text.
std::string to_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space (White_Space property).
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quillmar
