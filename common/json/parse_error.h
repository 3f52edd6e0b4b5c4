// Inside common/json only: the JSON library's parse error text taken apart, for the strict reader
// and the streaming one alike.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::json {

// From "[json.exception.parse_error.101] parse error at line L, column C: WHAT; last read: 'T'":
// WHAT without the token read (it may hold a secret, or be a whole over-long string), and
// "line L, column C" (empty when the text names no position).
struct ParseErrorText {
    std::string what;
    std::string position;
};
ParseErrorText split_parse_error(std::string_view message, std::string_view last_token);

}  // namespace quillmar::json
