#include "market/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillmar {
namespace {

using Units = Decimal::Units;

Decimal units(Units u) {
    return Decimal::from_units(u);
}
Decimal dec(std::string_view text) {
    return Decimal::parse(text).value();
}

TEST(DecimalParse, AcceptsTheTextForms) {
    struct Case {
        std::string_view text;
        std::string_view display;
    };
    const Case cases[] = {
        {"42", "42.00000000"},
        {"  42 \t\n", "42.00000000"},
        {"\xC2\xA0\xE3\x80\x80"
         "7\xE2\x80\xA8\xC2\x85",
         "7.00000000"},  // Unicode spaces
        {"5.", "5.00000000"},
        {"5", "5.00000000"},
        {"0.5", "0.50000000"},
        {"-0.05", "-0.05000000"},
        {"00012.34500000", "12.34500000"},
        {"+-3", "3.00000000"},
        {"-+3", "-3.00000000"},
        {"--3", "-3.00000000"},
        {"+++3.1", "3.10000000"},
        {"-0", "0.00000000"},
        {"0.00000001", "0.00000001"},
        {"1701411834604692317316873037158.84105727", "1701411834604692317316873037158.84105727"},
        {"-1701411834604692317316873037158.84105727", "-1701411834604692317316873037158.84105727"},
    };
    for (const Case& c : cases) {
        auto parsed = Decimal::parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->to_string(), c.display) << c.text;
    }
}

TEST(DecimalParse, RejectsWithTheFixedMessages) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        {"", "empty decimal"},
        {" \t\r\n ", "empty decimal"},
        {"\xE2\x80\x83", "empty decimal"},
        {".5", "invalid decimal"},
        {"-", "invalid decimal"},
        {"+", "invalid decimal"},
        {"1 2", "invalid decimal"},
        {"1e5", "invalid decimal"},
        {"0x10", "invalid decimal"},
        {"3-", "invalid decimal"},
        {"\xEF\xBC\x91", "invalid decimal"},  // a full-width digit is not a digit
        {"1234567890123456789012345678901234567890", "invalid decimal"},
        {"x.123456789", "invalid decimal"},  // the integer part is judged first
        {"1.123456789", "decimal supports at most 8 fractional digits"},
        {"1.2.3", "decimal supports at most 8 fractional digits"},
        {"1.2x", "decimal supports at most 8 fractional digits"},
        {"1.-2", "decimal supports at most 8 fractional digits"},
        {"1. 2", "decimal supports at most 8 fractional digits"},
        {"1701411834604692317316873037159", "decimal overflow"},
        {"1701411834604692317316873037158.84105728", "decimal overflow"},
        {"-1701411834604692317316873037158.84105728", "decimal overflow"},
    };
    for (const Case& c : cases) {
        auto parsed = Decimal::parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

TEST(DecimalDisplay, AlwaysEightFractionalDigits) {
    EXPECT_EQ(units(0).to_string(), "0.00000000");
    EXPECT_EQ(units(150000000).to_string(), "1.50000000");
    EXPECT_EQ(units(-1).to_string(), "-0.00000001");
    EXPECT_EQ(Decimal::from_int(10000).to_string(), "10000.00000000");
    EXPECT_EQ(Decimal::max().to_string(), "1701411834604692317316873037158.84105727");
    EXPECT_EQ(Decimal::min().to_string(), "-1701411834604692317316873037158.84105728");
}

// The display text spelt out: the unit count's digits, at least nine, a point before the last
// eight.
std::string display_of(Units u) {
    __extension__ typedef unsigned __int128 Magnitude;
    Magnitude m = u < 0 ? Magnitude(0) - Magnitude(u) : Magnitude(u);
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + unsigned(m % 10)));
        m /= 10;
    } while (m != 0);
    if (digits.size() < 9) digits.insert(0, 9 - digits.size(), '0');
    digits.insert(digits.size() - 8, ".");
    return (u < 0 ? "-" : "") + digits;
}

TEST(DecimalDisplay, EveryLengthAndTheEdgeOfSixtyFourBits) {
    std::vector<Units> values = {Units(UINT64_MAX), Units(UINT64_MAX) + 1, Units(UINT64_MAX) - 1,
                                 Units(INT64_MAX), Units(INT64_MAX) + 1};
    // Each count of whole digits, at its first and last value and beside them.
    Units power = 1;
    for (int digits = 0; digits <= 38; ++digits) {
        if (digits > 0) power *= 10;
        for (Units delta : {Units(-1), Units(0), Units(1), Units(12345678)}) {
            values.push_back(power + delta);
        }
    }
    for (const Units u : values) {
        for (const Units v : {u, -u}) EXPECT_EQ(units(v).to_string(), display_of(v));
    }
}

TEST(DecimalFloat, FromF64RoundsHalfAwayAndSaturates) {
    struct Case {
        double value;
        Units units;
    };
    const Case cases[] = {
        {0.000000025, 3},
        {-0.000000025, -3},
        {0.000000015, 1},  // the double product is just below 1.5
        {1.5, 150000000},
        {-0.0, 0},
        {1e40, Decimal::max().units()},
        {-1e40, Decimal::min().units()},
        {0x1p127 / 1e8, Decimal::max().units()},
    };
    for (const Case& c : cases) {
        auto converted = Decimal::from_f64(c.value);
        ASSERT_TRUE(converted.has_value()) << c.value;
        EXPECT_TRUE(converted->units() == c.units) << c.value;
    }
    EXPECT_FALSE(Decimal::from_f64(std::nan("")).has_value());
    EXPECT_FALSE(Decimal::from_f64(std::numeric_limits<double>::infinity()).has_value());
    EXPECT_FALSE(Decimal::from_f64(-std::numeric_limits<double>::infinity()).has_value());
}

TEST(DecimalFloat, ToF64ConvertsUnitsThenScales) {
    EXPECT_EQ(dec("1.5").to_f64(), 1.5);
    EXPECT_EQ(dec("-0.1").to_f64(), -10000000.0 / 100000000.0);
    // 2^60 + 1 units round to 2^60 before the division.
    EXPECT_EQ(units((Units(1) << 60) + 1).to_f64(), 0x1p60 / 100000000.0);
    EXPECT_EQ(Decimal::max().to_f64(), 0x1p127 / 100000000.0);
}

// The conversions keep the results of the plain 128-bit ones on both sides of the 64-bit range.
TEST(DecimalFloat, ConversionsMatchThe128BitOnesEverywhere) {
    std::vector<Units> all = {0, 1, -1, Decimal::max().units(), Decimal::min().units()};
    for (int shift = 52; shift <= 66; ++shift) {
        for (Units delta : {Units(-3), Units(-1), Units(0), Units(1), Units(3)}) {
            all.push_back((Units(1) << shift) + delta);
            all.push_back(-(Units(1) << shift) + delta);
        }
    }
    std::uint64_t state = 7;
    for (int i = 0; i < 2000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        all.push_back((Units(static_cast<std::int64_t>(state)) << (i % 64)) >> (i % 3));
    }
    for (Units u : all) {
        const double want = static_cast<double>(u) / 100000000.0;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(units(u).to_f64()),
                  std::bit_cast<std::uint64_t>(want))
            << static_cast<double>(u);
        // And back: the value as from_f64 read it before, saturated at the ends.
        const double rounded = std::round(want * 100000000.0);
        const Units back = rounded >= 0x1p127   ? Decimal::max().units()
                           : rounded < -0x1p127 ? Decimal::min().units()
                                                : static_cast<Units>(rounded);
        EXPECT_TRUE(Decimal::from_f64(want)->units() == back) << want;
    }
}

TEST(DecimalArithmetic, AddAndSubtractSaturate) {
    const Decimal one = Decimal::from_int(1);
    EXPECT_EQ(Decimal::max() + one, Decimal::max());
    EXPECT_EQ(Decimal::min() - one, Decimal::min());
    EXPECT_EQ(Decimal::min() + (-one), Decimal::min());
    EXPECT_EQ(Decimal::max() - (-one), Decimal::max());
    EXPECT_EQ(Decimal::max() + Decimal::min(), units(-1));
    EXPECT_EQ(dec("0.1") + dec("0.2"), dec("0.3"));
    EXPECT_EQ(dec("1") - dec("2.5"), dec("-1.5"));
    Decimal sum;
    sum += dec("2.25");
    sum -= dec("0.25");
    EXPECT_EQ(sum, Decimal::from_int(2));
}

TEST(DecimalArithmetic, MultiplyTruncatesTowardZero) {
    struct Case {
        std::string_view a, b, product;
    };
    const Case cases[] = {
        {"1.5", "2", "3.00000000"},
        {"0.00000001", "0.5", "0.00000000"},
        {"-0.00000001", "0.5", "0.00000000"},
        {"-1.23456789", "0.1", "-0.12345678"},
        {"-3", "-4", "12.00000000"},
        {"10000000000", "10000000000", "100000000000000000000.00000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((dec(c.a) * dec(c.b)).to_string(), c.product) << c.a << " x " << c.b;
    }
}

TEST(DecimalArithmetic, OverflowingProductSaturatesBeforeScaling) {
    const Decimal big = dec("1000000000000000000000");  // 10^29 units; squared exceeds 2^127
    EXPECT_EQ((big * big).units(), Decimal::max().units() / Decimal::kScale);
    EXPECT_EQ((big * -big).units(), Decimal::min().units() / Decimal::kScale);
    EXPECT_EQ((Decimal::min() * Decimal::min()).to_string(), "17014118346046923173168.73037158");
    // Just inside the range on both sides: units 2^126 × 2 and -2^127 exactly.
    EXPECT_EQ((units(Units(1) << 126) * units(2)).units(),
              Decimal::max().units() / Decimal::kScale);
    EXPECT_EQ((units(-(Units(1) << 126)) * units(2)).units(),
              Decimal::min().units() / Decimal::kScale);
}

TEST(DecimalArithmetic, CheckedDivision) {
    EXPECT_FALSE(Decimal::checked_div(dec("1"), Decimal()).has_value());
    EXPECT_EQ(Decimal::checked_div(dec("1"), dec("3"))->to_string(), "0.33333333");
    EXPECT_EQ(Decimal::checked_div(dec("-1"), dec("3"))->to_string(), "-0.33333333");
    EXPECT_EQ(Decimal::checked_div(dec("10"), dec("-0.5"))->to_string(), "-20.00000000");
    // The scaled dividend saturates first, so a huge dividend loses its top digits.
    EXPECT_EQ(Decimal::checked_div(Decimal::max(), dec("1"))->units(),
              Decimal::max().units() / Decimal::kScale);
    EXPECT_EQ(*Decimal::checked_div(Decimal::min(), units(-1)), Decimal::max());
}

TEST(DecimalArithmetic, MulDivScalesByARatio) {
    EXPECT_EQ(Decimal::mul_div(dec("10"), dec("1"), dec("3")).to_string(), "3.33333333");
    EXPECT_EQ(Decimal::mul_div(dec("-10"), dec("2"), dec("4")), dec("-5"));
    // A product past 128 bits saturates before the division.
    EXPECT_EQ(Decimal::mul_div(Decimal::max(), units(2), units(2)).units(),
              Decimal::max().units() / 2);
    EXPECT_EQ(Decimal::mul_div(Decimal::min(), units(1), units(-1)), Decimal::max());
}

TEST(DecimalArithmetic, DivideByCountTruncates) {
    EXPECT_EQ(units(-7).div_count(2), units(-3));
    EXPECT_EQ(units(7).div_count(2), units(3));
    EXPECT_EQ(Decimal::min().div_count(1), Decimal::min());
    EXPECT_EQ(Decimal::max().div_count(std::numeric_limits<std::uint64_t>::max()).units(),
              Decimal::max().units() / Units(std::numeric_limits<std::uint64_t>::max()));
}

TEST(DecimalArithmetic, SignAbsNegation) {
    EXPECT_EQ(dec("-2.5").abs(), dec("2.5"));
    EXPECT_EQ(-dec("2.5"), dec("-2.5"));
    EXPECT_EQ(-Decimal::min(), Decimal::max());
    EXPECT_EQ(Decimal::min().abs(), Decimal::max());
    EXPECT_EQ(dec("-0.00000001").sign(), -1);
    EXPECT_EQ(Decimal().sign(), 0);
    EXPECT_TRUE(dec("-0").is_zero());
    EXPECT_LT(dec("-1"), dec("0.5"));
    EXPECT_EQ(std::max(dec("1"), dec("2")), dec("2"));
}

}  // namespace
}  // namespace quillmar
