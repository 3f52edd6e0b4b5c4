#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "market/atomic_price.h"
#include "market/atomic_qty.h"

namespace quillmar::market {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(RoundToTick, NearestMultipleHalvesAwayFromZero) {
    struct Case {
        std::int64_t atomic;
        std::int8_t power;
        std::int64_t rounded;
    };
    const Case cases[] = {
        {250000000000, 0, 300000000000},    // 2.5 → 3
        {-250000000000, 0, -300000000000},  // -2.5 → -3
        {249990000000, 0, 200000000000},    // 2.4999 → 2
        {-249990000000, 0, -200000000000},
        {0, 0, 0},
        {123456789, -11, 123456789},  // the tick is one atomic unit
        {1234, -9, 1200},
        {1250, -9, 1300},
        {149, -9, 100},
        {kI64Max, 0, 9223372000000000000},
        {kI64Min, 0, -9223372000000000000},
        {kI64Max, 3, kI64Max},  // 9223400000000000000 is past 2^63 - 1: saturates
        {kI64Min, 3, kI64Min},
        {kI64Min + 1, -10, kI64Min},  // lands exactly on -2^63
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_to_tick(Price{c.atomic}, MinTick{c.power}).atomic, c.rounded)
            << c.atomic << " at 10^" << int(c.power);
    }
}

TEST(RoundToTick, TickUnits) {
    EXPECT_EQ(min_tick_units(MinTick{-11}), 1);
    EXPECT_EQ(min_tick_units(MinTick{0}), 100000000000);
    EXPECT_EQ(min_tick_units(MinTick{7}), 1000000000000000000);
}

TEST(RoundToTickDeathTest, StopsOnGridsOutsideTheAtomicRange) {
    EXPECT_DEATH(round_to_tick(Price{1}, MinTick{-12}), "ATOMIC_SCALE must be >= -min_tick.power");
    EXPECT_DEATH(round_to_tick(Price{1}, MinTick{8}), "min_tick_units overflowed");
}

TEST(PriceConversion, FromDoubleRoundsAndSaturates) {
    struct Case {
        double price;
        std::int64_t atomic;
    };
    const Case cases[] = {
        {1.0, 100000000000},   {-2.5, -250000000000},
        {0.000000000004, 0},   {0.000000000006, 1},
        {-0.000000000006, -1}, {1e9, kI64Max},
        {-1e9, kI64Min},       {std::numeric_limits<double>::infinity(), kI64Max},
        {std::nan(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Price::from_f64(c.price).atomic, c.atomic) << c.price;
    EXPECT_EQ(Price{12300000000000}.to_f64(), 123.0);
}

TEST(QtyTotal, SingleOrCheckedPair) {
    EXPECT_EQ(total(Volume{Qty{42}}), Qty{42});
    EXPECT_EQ(total(Volume{QtyPair{Qty{8000000000}, Qty{7000000000}}}), Qty{15000000000});
    EXPECT_EQ(total(Volume{QtyPair{Qty{kI64Min}, Qty{kI64Max}}}), Qty{-1});
    EXPECT_EQ(Qty{15000000000}.to_f64(), 150.0);
}

TEST(QtyTotalDeathTest, StopsOnOverflow) {
    EXPECT_DEATH(total(Volume{QtyPair{Qty{kI64Max}, Qty{1}}}), "Qty add overflowed");
}

}  // namespace
}  // namespace quillmar::market
