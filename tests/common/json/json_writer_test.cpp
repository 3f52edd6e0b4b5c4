#include "common/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace quillmar::json
