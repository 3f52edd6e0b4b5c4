#include "backtest/setup/bar_count.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(BarCount, ParsesClampsAndFallsBack) {
    struct Case {
        std::optional<std::string_view> argument;
        std::size_t bars;
    };
    const Case cases[] = {
        {std::nullopt, 500},
        {"2", 2},
        {"1", 2},
        {"0", 2},
        {"+42", 42},
        {"0042", 42},
        {"100000", 100000},
        {"100001", 100000},
        {"250000", 100000},
        {"18446744073709551615", 100000},
        {"18446744073709551616", 500},  // past 64 bits
        {"-5", 500},
        {"-0", 500},
        {"abc", 500},
        {"", 500},
        {"+", 500},
        {"-", 500},
        {"++42", 500},
        {" 42", 500},
        {"42 ", 500},
        {"4.2", 500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_bar_count(c.argument), c.bars) << c.argument.value_or("(absent)");
    }
}

}  // namespace
}  // namespace quillmar
