#include "common/utf8.h"

namespace quillmar {

std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code_point) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    char32_t smallest;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(at + k) & 0x3F);
    }
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return length;
}

bool Utf8Validator::feed(unsigned char byte) {
    if (!valid_) return false;
    if (pending_ > 0) {
        if (byte < low_ || byte > high_) return valid_ = false;
        --pending_;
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
    return valid_ = false;
}

bool Utf8Validator::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (!feed(static_cast<unsigned char>(c))) return false;
    }
    return valid_;
}

bool is_valid_utf8(std::string_view text) {
    char32_t code_point;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decode_utf8(text, at, code_point);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t code_point;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decode_utf8(text, at, code_point);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    char32_t code_point;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = decode_utf8(text, begin, code_point);
        if (length == 0 || !is_unicode_white_space(code_point)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        const std::size_t length = decode_utf8(text, start, code_point);
        if (length != end - start || !is_unicode_white_space(code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_unicode_blank(std::string_view text) {
    return trim_unicode_whitespace(text).empty();
}

}  // namespace quillmar
