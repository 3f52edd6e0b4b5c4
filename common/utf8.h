// UTF-8 on raw bytes: strict validity (no overlong forms, surrogates or code points past
// U+10FFFF), repair of invalid sequences, and Unicode white space. Script strings, input lines,
// files and environment texts all pass through these, so every program decides them alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar {

// The length (1 to 4) of the valid sequence starting at `at` and its code point in `code_point`,
// or 0 when the bytes there are not a valid sequence (cut off by the end included).
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code_point);

// Checks a byte stream fed in pieces; a sequence cut off at the end of everything fed so far
// makes `complete` false.
class Utf8Validator {
  public:
    // False once any byte so far was invalid; it stays false.
    bool feed(unsigned char byte);
    bool feed(std::string_view bytes);
    // True when everything fed so far is valid and no sequence is left unfinished.
    bool complete() const { return valid_ && pending_ == 0; }

  private:
    bool valid_ = true;
    int pending_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
};

bool is_valid_utf8(std::string_view text);

// `text` with every byte that does not begin a valid sequence replaced by U+FFFD, so that
// script strings reaching a document are always valid text.
std::string to_valid_utf8(std::string_view text);

// The character has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the (valid UTF-8) text holds nothing but Unicode white space.
bool is_unicode_blank(std::string_view text);

}  // namespace quillmar
