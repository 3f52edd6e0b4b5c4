#include "common/json/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quillmar::json {
namespace {

TEST(FormatDouble, FollowsTheDocumentNumberForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5.0, "5.0"},
        {100.0, "100.0"},
        {0.00012, "0.00012"},
        {0.00001, "0.00001"},
        {0.0000001, "1e-7"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-7"},
        {-2.5e-6, "-2.5e-6"},
        {5e-324, "5e-324"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.1, "0.1"},
        {-12.375, "-12.375"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456789012345.6, "123456789012345.6"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(format_double(-std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(format_double(std::nan("")), "null");
}

// The number form in its first, plain spelling: the shortest round-trip digits and their exponent
// from std::to_chars, laid out as positional text for exponents -5..15, else as d.ddde±x.
std::string number_form(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    char sci[32];
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const std::string text(sci, res.ptr);
    const std::size_t e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (text[i] != '.') digits += text[i];
    }
    const int exponent = std::stoi(text.substr(e + 1));
    std::string out = negative ? "-" : "";
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits + std::string(whole - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, whole) + "." + digits.substr(whole);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += (exponent < 0 ? "e-" : "e+") + std::to_string(exponent < 0 ? -exponent : exponent);
    }
    return out;
}

TEST(FormatDouble, MatchesTheNumberFormOnEveryKindOfDouble) {
    std::vector<double> values = {
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        std::nextafter(std::numeric_limits<double>::min(), 0.0),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        9007199254740992.0,
        9007199254740993.0,
        18014398509481984.0,
        123456789012345678.0,
        1e21,
        std::nextafter(1e21, 0.0),
        std::nextafter(1e21, 1e22),
        1e22,
        0.0,
        4.35,
        0.3,
    };
    // Each power of ten and its neighbours, the positional form's edges among them.
    for (int exponent = -324; exponent <= 308; ++exponent) {
        const double power = std::pow(10.0, exponent);
        for (double v : {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL),
                         power * 1.5, power * 9.999999999999998}) {
            values.push_back(v);
        }
    }
    std::mt19937_64 random(20270103);
    for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(random()));
    std::uniform_real_distribution<double> percent(-100.0, 100.0);
    for (int i = 0; i < 100000; ++i) values.push_back(percent(random));
    for (int i = 0; i < 20000; ++i) {
        values.push_back(static_cast<double>(random() >> (i % 64)));
    }
    char text[kNumberTextBytes];
    for (const double v : values) {
        for (const double signed_value : {v, -v}) {
            const std::string expected = number_form(signed_value);
            ASSERT_EQ(std::string(text, format_double_to(text, signed_value)), expected)
                << expected;
        }
    }
}

TEST(AppendQuoted, EscapesOnlyWhatTheLayoutNames) {
    std::string out;
    append_quoted(out, std::string_view("a\"b\\c\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9", 17));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xc3\xa9\\u0000\"");
}

TEST(Writer, LaysOutNestedContainersWithTwoSpaces) {
    Writer w;
    w.begin_object();
    w.key("a");
    w.integer(-3);
    w.key("empty_array");
    w.begin_array();
    w.end_array();
    w.key("empty_object");
    w.begin_object();
    w.end_object();
    w.key("list");
    w.begin_array();
    w.unsigned_integer(18446744073709551615ull);
    w.begin_object();
    w.key("x");
    w.null();
    w.key("y");
    w.boolean(true);
    w.end_object();
    w.number(2.0);
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"a\": -3,\n"
              "  \"empty_array\": [],\n"
              "  \"empty_object\": {},\n"
              "  \"list\": [\n"
              "    18446744073709551615,\n"
              "    {\n"
              "      \"x\": null,\n"
              "      \"y\": true\n"
              "    },\n"
              "    2.0\n"
              "  ]\n"
              "}");
}

// A document with every kind of value, containers nested past the indentation kept ready, and
// texts long and short with escapes at every place of a word.
void write_sample(Writer& w, int repeat) {
    w.begin_object();
    w.key("values");
    std::vector<std::optional<double>> values;
    for (int i = 0; i < 3000; ++i)
        values.push_back(i % 7 == 0 ? std::nullopt : std::optional(i / 7.0));
    w.number_array(values);
    w.key("none");
    w.number_array({});
    w.key("texts");
    w.begin_array();
    for (int r = 0; r < repeat; ++r) {
        for (std::size_t at = 0; at < 20; ++at) {
            for (const char c : {'"', '\\', '\n', '\x01', '\x1f', ' ', '\xc3'}) {
                std::string text(24, 'a');
                text[at] = c;
                w.string(text);
            }
        }
        w.string(std::string(300000, 'x') + "\"" + std::string(300, '\t'));
        w.raw_value(std::string(270000, '7'));
    }
    w.end_array();
    for (int depth = 0; depth < 40; ++depth) {
        w.key("nested \"" + std::to_string(depth));
        w.begin_object();
    }
    w.key("deepest");
    w.formatted_value(8, [](char* at) {
        at[0] = '1';
        return std::size_t{1};
    });
    for (int depth = 0; depth < 40; ++depth) w.end_object();
    w.end_object();
}

TEST(Writer, WritesAStreamAsItCollectsAString) {
    for (const Layout layout : {Layout::Pretty, Layout::Compact}) {
        Writer collected(layout);
        write_sample(collected, 3);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            Writer streamed(file, layout);
            write_sample(streamed, 3);
            EXPECT_TRUE(streamed.finish());
        }
        std::string written(static_cast<std::size_t>(std::ftell(file)), '\0');
        std::rewind(file);
        ASSERT_EQ(std::fread(written.data(), 1, written.size(), file), written.size());
        std::fclose(file);
        EXPECT_TRUE(written == collected.text());
    }
}

TEST(Writer, NumberArrayIsTheTextOfItsElements) {
    // A short array, and one long enough to be formatted in slices, of a length no slice divides.
    std::vector<std::optional<double>> long_values;
    for (int i = 0; i < 300001; ++i) {
        long_values.push_back(i % 5 == 0 ? std::nullopt : std::optional(i / 3.0 - 1e4));
    }
    const std::vector<std::vector<std::optional<double>>> arrays = {
        {1.0, std::nullopt, -0.0, 1e300, std::numeric_limits<double>::infinity()}, long_values};
    for (const auto& values : arrays) {
        for (const Layout layout : {Layout::Pretty, Layout::Compact}) {
            Writer one_pass(layout);
            Writer by_element(layout);
            for (Writer* w : {&one_pass, &by_element}) {
                w->begin_object();
                w->key("a");
                w->begin_array();
                w->begin_object();
                w->key("v");
            }
            one_pass.number_array(values);
            by_element.begin_array();
            for (const auto& value : values) by_element.number_or_null(value);
            by_element.end_array();
            for (Writer* w : {&one_pass, &by_element}) {
                w->key("after");
                w->null();
                w->end_object();
                w->end_array();
                w->end_object();
            }
            EXPECT_TRUE(one_pass.text() == by_element.text()) << values.size();
        }
    }
}

TEST(Writer, QuotesTextsWithEscapesAnywhere) {
    // Every escaped byte at each place of a text longer than a word; bytes beside them and
    // bytes past 0x7f stay as they are.
    for (std::size_t at = 0; at < 19; ++at) {
        for (const auto& [c, escape] :
             std::vector<std::pair<char, std::string>>{{'"', "\\\""},
                                                       {'\\', "\\\\"},
                                                       {'\b', "\\b"},
                                                       {'\x1f', "\\u001f"},
                                                       {'\x7f', "\x7f"},
                                                       {'\x20', " "},
                                                       {'\xe9', "\xe9"},
                                                       {'!', "!"},
                                                       {'#', "#"}}) {
            std::string text = "0123456789abcdefghi";
            text[at] = c;
            Writer w;
            w.string(text);
            std::string expected = "\"0123456789abcdefghi\"";
            expected.replace(at + 1, 1, escape);
            EXPECT_EQ(w.text(), expected) << at << " " << int(c);
        }
    }
}

}  // namespace
}  // namespace quillmar::json
