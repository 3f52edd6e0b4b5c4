/*
 * Checks the rules applied to script output before it is stored. make_plot_point validates the id,
 * fills in a default colour and picks the main or subplot target, returning an error message for a
 * bad id. append_log_line trims long lines and ignores new ones once the list is full.
 */
#include "scripts/strategy/plot_output.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

TEST(MakePlotPoint, AppliesTheColourAndTargetRules) {
    auto plain = make_plot_point("ema.fast", 3.0, std::nullopt, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->id, "ema.fast");
    EXPECT_EQ(plain->value, 3.0);
    EXPECT_EQ(plain->color, "#4FC3F7");
    EXPECT_EQ(plain->target, (RenderTarget{RenderTarget::Kind::Main, ""}));

    auto sub = make_plot_point("rsi", std::nullopt, "#FFFFFF", "subplot");
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->value);
    EXPECT_EQ(sub->color, "#FFFFFF");
    EXPECT_EQ(sub->target, (RenderTarget{RenderTarget::Kind::Subplot, "strategy"}));

    // Only the exact text "subplot" selects the subplot; other case, a trailing space or an empty
    // string falls back to Main without an error.
    for (std::string_view other : {"Subplot", "subplot ", "main", ""})
        EXPECT_EQ(make_plot_point("x", 1.0, std::nullopt, other)->target.kind,
                  RenderTarget::Kind::Main)
            << other;
}

TEST(MakePlotPoint, RejectsIdsOutsideTheIdentifierRule) {
    const std::string message =
        "order/output id must use 1-128 ASCII letters, digits, '.', '_' or '-'";
    // The empty id and the one of 129 characters sit just outside the length limits; the accented
    // one fails because letters must be ASCII.
    for (std::string id : {std::string(), std::string(129, 'a'), std::string("a b"),
                           std::string("caf\xC3\xA9"), std::string("a/b")})
        EXPECT_EQ(make_plot_point(id, 1.0, std::nullopt, std::nullopt).error(), message) << id;
    EXPECT_TRUE(make_plot_point(std::string(128, 'Z'), 1.0, std::nullopt, std::nullopt));
    EXPECT_TRUE(make_plot_point("A-z_0.9", 1.0, std::nullopt, std::nullopt));
}

TEST(AppendLogLine, KeepsTwoHundredLinesOfTwoThousandCharacters) {
    std::vector<std::string> logs;
    append_log_line(logs, std::string(5000, 'x'));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].size(), 2000u);

    // Characters, not bytes: 2001 two-byte characters are cut after the 2000th.
    std::string accents;
    for (int i = 0; i < 2001; ++i) accents += "\xC3\xA9";
    append_log_line(logs, accents);
    // 2000 characters of two bytes each leave 4000 bytes, with no character split.
    EXPECT_EQ(logs[1], accents.substr(0, 4000));
    append_log_line(logs, "");
    EXPECT_EQ(logs[2], "");

    while (logs.size() < 200) append_log_line(logs, "line");
    // A full list keeps its oldest lines and drops the newcomer.
    append_log_line(logs, "the 201st");
    EXPECT_EQ(logs.size(), 200u);
    EXPECT_EQ(logs.back(), "line");
}

}  // namespace
}  // namespace quillmar
