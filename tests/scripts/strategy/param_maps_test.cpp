/*
 * Checks how parameter readers look values up in the separate numeric and text maps of a
 * ParamMaps: an id missing from the map a reader consults gives zero, false or an empty string,
 * not an error. The rounding helper saturating_round is tested on its own with plain doubles.
 */
#include "scripts/strategy/param_maps.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar {
namespace {

TEST(ParamMaps, ReadsNeutralValuesForUnknownIds) {
    ParamMaps params;
    EXPECT_EQ(param_float(params, "x"), 0.0);
    EXPECT_EQ(param_int(params, "x"), 0);
    EXPECT_FALSE(param_bool(params, "x"));
    EXPECT_EQ(param_text(params, "x"), "");
}

TEST(ParamMaps, NumericAndTextMapsAreSeparate) {
    ParamMaps params;
    params.numeric["n"] = 0.5;
    params.text["t"] = "abc";
    EXPECT_TRUE(param_bool(params, "n"));
    EXPECT_EQ(param_text(params, "n"), "");
    EXPECT_EQ(param_float(params, "t"), 0.0);
    EXPECT_EQ(param_text(params, "t"), "abc");
    // Truth starts at one half, not at non-zero: 0.5 read as true above, 0.49 reads as false.
    params.numeric["n"] = 0.49;
    EXPECT_FALSE(param_bool(params, "n"));
}

TEST(ParamMaps, IntRoundsHalfAwayFromZeroAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::int64_t expected;
    };
    // 9.3e18 lies above the int64 maximum of about 9.22e18, so it clamps.
    for (const Case& c : {Case{2.5, 3}, Case{-2.5, -3}, Case{2.4, 2}, Case{nan, 0},
                          Case{inf, std::numeric_limits<std::int64_t>::max()},
                          Case{-inf, std::numeric_limits<std::int64_t>::min()},
                          Case{9.3e18, std::numeric_limits<std::int64_t>::max()},
                          Case{-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()}}) {
        EXPECT_EQ(saturating_round(c.value), c.expected) << c.value;
    }
}

}  // namespace
}  // namespace quillmar
