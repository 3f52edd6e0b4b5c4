/*
 * Checks UTF-8 one byte at a time and tests decoded text for blankness. The validator carries the
 * number of continuation bytes still due and the range allowed for the next one, so a character
 * may be split across calls. The blank test decodes without checking, so its input must have
 * passed validation first.
 */
#include "mcp/src/main/utf8_text.h"

namespace quillmar::mcp {

bool Utf8Validator::feed(unsigned char byte) {
    if (!valid_) return false;
    if (pending_ > 0) {
        if (byte < low_ || byte > high_) return valid_ = false;
        --pending_;
        // Only the second byte has a narrowed range; later ones may be any continuation byte.
        low_ = 0x80;
        high_ = 0xBF;
        return true;
    }
    if (byte < 0x80) return true;
    // The first byte fixes the length and narrows the second byte's range, which rules out
    // overlong forms, surrogates and values past U+10FFFF.
    struct Lead {
        unsigned char first, last;
        int pending;
        unsigned char low, high;
    };
    static constexpr Lead leads[] = {
        {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
        {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
        {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
    };
    for (const Lead& lead : leads) {
        if (byte >= lead.first && byte <= lead.last) {
            pending_ = lead.pending;
            low_ = lead.low;
            high_ = lead.high;
            return true;
        }
    }
    // Stray continuation bytes, 0xC0, 0xC1 and anything above 0xF4 match no row.
    return valid_ = false;
}

bool Utf8Validator::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (!feed(static_cast<unsigned char>(c))) return false;
    }
    return valid_;
}

bool is_valid_utf8(std::string_view bytes) {
    Utf8Validator validator;
    // The result can be dropped because complete() also covers invalid bytes.
    validator.feed(bytes);
    return validator.complete();
}

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the character at `pos` of valid UTF-8 text and moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // Keeps the lead's payload bits: for E2 82 AC, extra is 2, the mask 0x0F leaves 2, and the
    // loop gives 0x82, then 0x20AC.
    char32_t c = lead & (0x3F >> extra);
    for (int i = 0; i < extra && pos < text.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
    }
    return c;
}

}  // namespace

bool is_unicode_blank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_white_space(next_code_point(text, pos))) return false;
    }
    // Empty text counts as blank.
    return true;
}

}  // namespace quillmar::mcp
