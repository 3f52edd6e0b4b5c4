#include "common/json/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace quillmar::json {
namespace {

std::string error_of(std::string_view text) {
    const auto parsed = read_json(text);
    EXPECT_FALSE(parsed.has_value()) << text;
    return parsed ? "" : parsed.error();
}

TEST(JsonReader, ReadsOneValueSurroundedByJsonWhiteSpace) {
    const auto value = read_json(" \t{\"b\":[1,-2,3.5,true,null],\"a\":\"\xC3\xA9\"}\r\n");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), "{\"a\":\"\xC3\xA9\",\"b\":[1,-2,3.5,true,null]}");
}

TEST(JsonReader, FailuresNameTheProblemAndEndWithThePosition) {
    struct Case {
        std::string_view text;
        std::string_view description;
    };
    const Case cases[] = {
        {"x", "syntax error while parsing value - invalid literal at line 1, column 1"},
        {"{\"a\":1} {",
         "syntax error while parsing value - unexpected '{'; expected end of input at line 1, "
         "column 9"},
        {"",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal at line 1, column 1"},
        {"{\n  \"a\": x\n}",
         "syntax error while parsing value - invalid literal at line 2, column 8"},
        {"\xEF\xBB\xBF{}",
         "syntax error while parsing value - unexpected byte-order mark at line 1, column 1"},
        {"\xC2\xA0{}", "syntax error while parsing value - invalid literal at line 1, column 1"},
        // A NUL byte is neither white space nor the end of the text.
        {std::string_view("{\"a\":1}\0{\"b\":2} junk", 20),
         "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1, "
         "column 8"},
        {std::string_view("{}\0", 3),
         "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1, "
         "column 3"},
        {std::string_view("{\"a\":\0 1}", 9),
         "syntax error while parsing value - unexpected NUL byte; expected '[', '{', or a literal "
         "at line 1, column 6"},
        {"[1,\n1e99999]", "number overflow at line 2, column 7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.text), c.description) << testing::PrintToString(c.text);
}

TEST(JsonReader, DescriptionsDoNotQuoteTheText) {
    const std::string error = error_of("{\"token\":\"hunter2\x01\"}");
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with("at line 1, column 18")) << error;

    // Numbers are not quoted either: an overflow, or a long fraction where an integer belongs.
    const std::string digits = "1777215961" + std::string(1000, '3');
    EXPECT_EQ(error_of("{\"n\":" + digits + "e99999}"), "number overflow at line 1, column 1021");
    const std::array rules = {MemberRule{"n", MemberType::u32, true}};
    const auto record = read_json_record("{\"n\":0." + digits + "}", rules);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().find(digits.substr(0, 20)), std::string::npos) << record.error();
    EXPECT_TRUE(record.error().ends_with("at line 1, column 1017")) << record.error();
}

TEST(JsonReader, KeepsTheTextOfNumbersAtTheWantedPaths) {
    constexpr std::string_view id[] = {"id"};
    constexpr std::string_view request_id[] = {"params", "requestId"};
    struct Case {
        std::string_view text;
        std::optional<std::string> id;
        std::optional<std::string> request_id;
    };
    const Case cases[] = {
        {R"({"id":123456789012345678901234567890})", "123456789012345678901234567890", {}},
        {R"({"id":-0,"params":{"requestId":-1.50E+2}})", "-0", "-1.50E+2"},
        {R"({ "id" : 7 })", "7", {}},
        {R"({"id":"7"})", {}, {}},
        {R"({"id":7,"id":"x"})", {}, {}},  // the last one given is the one kept
        {R"({"id":"x","id":7e1})", "7e1", {}},
        {R"({"id":[1]})", {}, {}},
        {R"({"x":{"id":5},"params":[{"requestId":1}]})", {}, {}},
        {R"({"params":{"requestId":99999999999999999999,"x":{"requestId":2}}})",
         {},
         "99999999999999999999"},
        {R"([{"id":5}])", {}, {}},
    };
    for (const Case& c : cases) {
        std::array numbers = {NumberText{id, std::nullopt}, NumberText{request_id, std::nullopt}};
        ASSERT_TRUE(read_json(c.text, numbers).has_value()) << c.text;
        EXPECT_EQ(numbers[0].text, c.id) << c.text;
        EXPECT_EQ(numbers[1].text, c.request_id) << c.text;
    }
}

TEST(JsonReader, RefusesNestingPastTheLimitWithoutRecursing) {
    const auto nested = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_TRUE(read_json(nested(kMaxJsonDepth)).has_value());
    EXPECT_EQ(error_of(nested(kMaxJsonDepth + 1)),
              "nesting deeper than 128 levels at line 1, column 129");
    EXPECT_EQ(
        error_of("{\"id\":" + std::string(100000, '[')),
        "nesting deeper than 128 levels at line 1, column 134");  // the object is the first level
    // An earlier syntax error is still the one reported.
    EXPECT_EQ(error_of("[x" + std::string(1000, '[')),
              "syntax error while parsing value - invalid literal at line 1, column 2");
}

TEST(JsonReader, ObjectMembersComeOutInByteOrderEvenWhenNotAscii) {
    const auto value =
        read_json("{\"\xE4\xB8\x80\":1,\"z\":{\"\xC3\xA9\":2,\"Z\":3},\"A\":4,\"_\":5}");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), "{\"A\":4,\"_\":5,\"z\":{\"Z\":3,\"\xC3\xA9\":2},\"\xE4\xB8\x80\":1}");
}

constexpr std::array<MemberRule, 3> kRules{{
    {"n", MemberType::u32, true},
    {"s", MemberType::string, true},
    {"e", MemberType::optional_string, false},
}};

TEST(JsonReader, RecordMembersAreCheckedAsTheyAreRead) {
    struct Case {
        std::string_view text;
        std::string_view description;  // empty when the record is accepted
    };
    const Case cases[] = {
        {R"({"n":4294967295,"s":"","e":null,"other":[1]})", ""},
        {R"({"n":1,"s":"x","e":"why"})", ""},
        {R"({"n":-1,"s":""})",
         "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 1, column 7"},
        {R"({"n":4294967296,"s":""})",
         "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1, "
         "column 15"},
        {R"({"n":1.0,"s":""})",
         "invalid type: floating point `1.0`, expected an unsigned 32-bit integer at line 1, "
         "column 8"},
        {R"({"n":"7","s":""})",
         "invalid type: string, expected an unsigned 32-bit integer at line 1, column 8"},
        {R"({"n":1,"s":{}})", "invalid type: object, expected a string at line 1, column 12"},
        {R"({"n":1,"s":"","e":5})",
         "invalid type: integer `5`, expected a string or null at line 1, column 19"},
        {R"({"n":1})", "missing field `s` at line 1, column 7"},
        {R"({"s":"a","n":1,"n":2})", "duplicate field `n` at line 1, column 18"},
        {R"([{"n":1,"s":""}])", "invalid type: array, expected an object at line 1, column 1"},
        {R"("text")", "invalid type: string, expected an object at line 1, column 6"},
    };
    for (const Case& c : cases) {
        const auto record = read_json_record(c.text, kRules);
        if (c.description.empty()) {
            EXPECT_TRUE(record.has_value()) << c.text << ": " << record.error();
        } else {
            ASSERT_FALSE(record.has_value()) << c.text;
            EXPECT_EQ(record.error(), c.description) << c.text;
        }
    }
}

TEST(JsonReader, MembersNestedInsideARecordAreNotItsOwn) {
    EXPECT_TRUE(read_json_record(R"({"n":1,"s":"","x":{"n":"no","n":false}})", kRules).has_value());
}

}  // namespace
}  // namespace quillmar::json
