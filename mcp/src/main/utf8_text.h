// UTF-8 checks on raw bytes: validity (as a strict decoder sees it) and blankness in the Unicode
// sense, used on input lines and on texts read from disk or the environment.
#pragma once

#include <string_view>

namespace quillmar::mcp {

// Checks a byte stream fed in pieces. Rejects overlong forms, surrogates and code points above
// U+10FFFF; a sequence cut off at the end makes `complete` false.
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

bool is_valid_utf8(std::string_view bytes);

// True when the (valid UTF-8) text holds nothing but characters with the Unicode White_Space
// property: tabs, line breaks, spaces, no-break and ideographic spaces and the like.
bool is_unicode_blank(std::string_view text);

}  // namespace quillmar::mcp
