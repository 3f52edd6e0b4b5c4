#include "common/utf8.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(Utf8Text, ValidityFollowsAStrictDecoder) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain ASCII", true},
        {"caf\xC3\xA9 \xE4\xB8\x80 \xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
        {std::string_view("a\0b", 3), true},  // NUL is a character
        {"\xC0\xAF", false},                  // overlong '/'
        {"\xE0\x80\xAF", false},              // overlong, three bytes
        {"\xED\xA0\x80", false},              // surrogate U+D800
        {"\xF4\x90\x80\x80", false},          // past U+10FFFF
        {"\xFF", false},
        {"\x80", false},      // stray continuation byte
        {"\xE4\xB8", false},  // cut off at the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8Text, ValidatorCarriesASequenceAcrossPieces) {
    Utf8Validator validator;
    EXPECT_TRUE(validator.feed("x\xE4"));
    EXPECT_FALSE(validator.complete());
    EXPECT_TRUE(validator.feed("\xB8\x80"));
    EXPECT_TRUE(validator.complete());
    EXPECT_FALSE(validator.feed("\xC3("));
    EXPECT_FALSE(validator.feed("a"));  // stays invalid
}

TEST(Utf8Text, BlanknessUsesUnicodeWhiteSpace) {
    EXPECT_TRUE(is_unicode_blank(""));
    EXPECT_TRUE(is_unicode_blank(" \t\r\x0B\x0C"));
    EXPECT_TRUE(is_unicode_blank(
        "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85"));  // NBSP, ideographic, LS, NEL
    EXPECT_FALSE(is_unicode_blank(" x "));
    EXPECT_FALSE(is_unicode_blank("\xEF\xBB\xBF"));  // a byte-order mark is not white space
    EXPECT_FALSE(is_unicode_blank("\xE2\x80\x8B"));  // nor is a zero-width space
}

}  // namespace
}  // namespace quillmar
