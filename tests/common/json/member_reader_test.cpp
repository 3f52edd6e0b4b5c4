#include "common/json/member_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json_reader.h"

namespace quillmar::json {
namespace {

using Json = nlohmann::json;

// A caller's own value form, with a reason for a value of the right kind that does not fit.
constexpr Conversion kEven{"an even number",
                           [](const Json& value) -> std::expected<int, std::string> {
                               auto whole = int64(value);
                               if (!whole) return std::unexpected(whole.error());
                               if (*whole % 2 != 0) return std::unexpected("odd");
                               return static_cast<int>(*whole);
                           }};

std::optional<std::string> problem_of(std::string_view text,
                                      const std::function<void(MemberReader&)>& read) {
    const auto value = read_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    MemberReader reader(*value);
    read(reader);
    return reader.finish();
}

TEST(MemberReader, NamesTheMemberTheExpectedTypeAndTheKindFound) {
    struct Case {
        std::string_view text;
        std::function<void(MemberReader&)> read;
        std::optional<std::string> problem;  // none when the object is read cleanly
    };
    const Case cases[] = {
        {R"({"a":"x","b":-5,"c":18446744073709551615,"d":0.5,"e":false})",
         [](MemberReader& r) {
             r.required("a", text);
             r.required("b", int64);
             r.required("c", uint64);
             r.required("d", number);
             r.required("e", boolean);
         },
         std::nullopt},
        // Each type given a value of another kind.
        {R"({"a":1})", [](MemberReader& r) { r.required("a", text); },
         "a: expected a string, got a number"},
        {R"({"a":"7"})", [](MemberReader& r) { r.required("a", int64); },
         "a: expected a whole number, got a string"},
        {R"({"a":[]})", [](MemberReader& r) { r.required("a", uint64); },
         "a: expected a whole number of at least 0, got an array"},
        {R"({"a":"1.5"})", [](MemberReader& r) { r.required("a", number); },
         "a: expected a number, got a string"},
        {R"({"a":null})", [](MemberReader& r) { r.required("a", boolean); },
         "a: expected true or false, got null"},
        {R"({"a":{}})", [](MemberReader& r) { r.required("a", PlainText{.booleans = false}); },
         "a: expected a string or a number, got an object"},
        // Numbers of the right kind that do not fit.
        {R"({"a":1.0})", [](MemberReader& r) { r.required("a", int64); },
         "a: expected a whole number, got a number (not whole)"},
        {R"({"a":9223372036854775808})", [](MemberReader& r) { r.required("a", int64); },
         "a: expected a whole number, got a number (out of range)"},
        {R"({"a":-1})", [](MemberReader& r) { r.required("a", uint64); },
         "a: expected a whole number of at least 0, got a number (out of range)"},
        {R"({"a":1})",
         [](MemberReader& r) {
             r.required("a", Int64{2, 100000});
         },
         "a: expected a whole number in 2..100000, got a number (out of range)"},
        {R"({"a":0})", [](MemberReader& r) { r.optional("a", UInt64{.min = 1}); },
         "a: expected a whole number of at least 1, got a number (out of range)"},
        {R"({"a":5})", [](MemberReader& r) { r.required("a", Int64{.max = 4}); },
         "a: expected a whole number of at most 4, got a number (out of range)"},
        {R"({"a":3})", [](MemberReader& r) { r.required("a", kEven); },
         "a: expected an even number, got a number (odd)"},
        // Presence and null.
        {R"({})", [](MemberReader& r) { r.required("a", text); }, "a: missing"},
        {R"({"b":null})",
         [](MemberReader& r) {
             r.optional("a", text);
             r.nullable("b", text);
         },
         std::nullopt},
        {R"({"b":2})", [](MemberReader& r) { r.nullable("b", text); },
         "b: expected a string or null, got a number"},
        {R"({})", [](MemberReader& r) { r.nullable("b", text); }, "b: missing"},
        {R"({"a":null})", [](MemberReader& r) { r.optional("a", text); },
         "a: expected a string, got null"},
        // Members nobody asked for, named with the ones asked for.
        {R"({"a":"x","z":1,"b":2})",
         [](MemberReader& r) {
             r.required("a", text);
             r.optional("c", text);
         },
         "b: unknown member (known: a, c)"},
        {R"({"x":1})", [](MemberReader&) {}, "x: unknown member (known: none)"},
        // Paths through objects and arrays.
        {R"({"costs":{"fee_bps":1.5}})",
         [](MemberReader& r) {
             r.optional_object("costs", [](MemberReader& c) { c.optional("fee_bps", int64); });
         },
         "costs.fee_bps: expected a whole number, got a number (not whole)"},
        {R"({"costs":{"fee":1}})",
         [](MemberReader& r) {
             r.object("costs", [](MemberReader& c) { c.optional("fee_bps", int64); });
         },
         "costs.fee: unknown member (known: fee_bps)"},
        {R"({"costs":5})", [](MemberReader& r) { r.object("costs", [](MemberReader&) {}); },
         "costs: expected an object, got a number"},
        {R"({"fills":[{"price":"1"},{"price":1}]})",
         [](MemberReader& r) {
             r.records("fills", [](MemberReader& f) { f.required("price", text); });
         },
         "fills[1].price: expected a string, got a number"},
        {R"({"values":[1,null,"x"]})",
         [](MemberReader& r) { r.elements("values", number, [](double) {}); },
         "values[1]: expected a number, got null"},
        {R"({"values":{}})", [](MemberReader& r) { r.elements("values", number, [](double) {}); },
         "values: expected an array, got an object"},
        {R"({"params":{"b":[],"a":1}})",
         [](MemberReader& r) {
             r.object("params", [](MemberReader& p) {
                 p.each_member([&](std::string_view id) { p.required(id, PlainText{}); });
             });
         },
         "params.b: expected a string, a number or a boolean, got an array"},
        // The first problem is the one kept.
        {R"({"a":1,"b":2})",
         [](MemberReader& r) {
             r.required("b", text);
             r.required("a", text);
         },
         "b: expected a string, got a number"},
        {"[1]", [](MemberReader& r) { r.required("a", text); }, "expected an object, got an array"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(problem_of(c.text, c.read), c.problem) << c.text;
    }
}

TEST(MemberReader, GivesTheValuesAndDefaultsAfterAProblem) {
    const auto value = read_json(
        R"({"n":-3,"u":7,"t":"x","o":{"f":true},"l":["a","b"],"m":null,"p":{"y":1,"x":"2"}})");
    ASSERT_TRUE(value.has_value());
    MemberReader r(*value);
    EXPECT_EQ(r.required("n", int64), -3);
    EXPECT_EQ(r.optional("u", uint64), std::optional<std::uint64_t>(7));
    EXPECT_EQ(r.optional("absent", text), std::nullopt);
    EXPECT_EQ(r.kind("t"), Kind::string);
    EXPECT_EQ(r.kind("absent"), std::nullopt);
    EXPECT_EQ(r.required("t", text), "x");
    bool flag = false;
    EXPECT_TRUE(r.optional_object("o", [&](MemberReader& o) { flag = o.required("f", boolean); }));
    EXPECT_TRUE(flag);
    std::vector<std::string> list;
    r.elements("l", text, [&](std::string element) { list.push_back(element); });
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.nullable("m", number), std::nullopt);
    std::vector<std::string> ids;
    r.object("p", [&](MemberReader& p) {
        p.each_member([&](std::string_view id) {
            ids.push_back(std::string(id) + "=" + p.required(id, PlainText{}));
        });
    });
    EXPECT_EQ(ids, (std::vector<std::string>{"x=2", "y=1"}));  // in byte order of the ids
    EXPECT_EQ(r.finish(), std::nullopt);

    MemberReader broken(*value);
    EXPECT_EQ(broken.required("t", int64), 0);
    EXPECT_EQ(broken.required("n", int64), 0);  // after the first problem, defaults
    EXPECT_EQ(broken.finish(), "t: expected a whole number, got a string");
}

TEST(MemberReader, NeverQuotesAValueAndCutsLongNamesShort) {
    const auto secret =
        problem_of(R"({"token":"hunter2"})", [](MemberReader& r) { r.required("token", int64); });
    EXPECT_EQ(secret, "token: expected a whole number, got a string");

    const std::string name(100, 'n');
    const auto long_name = problem_of("{\"" + name + "\":1,\"a\\u0001b\":2}", [](MemberReader& r) {
        r.optional(
            "a\x01"
            "b",
            text);
    });
    EXPECT_EQ(long_name,
              "a\xEF\xBF\xBD"
              "b: expected a string, got a number");
    const auto unknown = problem_of("{\"" + name + "\":1}", [](MemberReader&) {});
    EXPECT_EQ(unknown, std::string(61, 'n') + "...: unknown member (known: none)");
}

}  // namespace
}  // namespace quillmar::json
