// Price: a market price as a signed 64-bit count of atomic units of 10^-11, and its rounding to a
// power-of-ten tick. Used where prices arrive as doubles and must land on the instrument's grid.
#pragma once

#include <cstdint>

namespace quillmar::market {

inline constexpr int ATOMIC_SCALE = 11;  // one atomic unit is 10^-ATOMIC_SCALE in price

// The price grid: a tick of 10^power in price, i.e. 10^(power + ATOMIC_SCALE) atomic units.
struct MinTick {
    std::int8_t power = 0;
};

struct Price {
    std::int64_t atomic = 0;

    // price × 10^11 rounded half away from zero, saturated to 64 bits; not-a-number gives 0.
    static Price from_f64(double price);
    // The atomic count ÷ 10^11 as a double.
    double to_f64() const;

    friend constexpr bool operator==(Price, Price) = default;
};

// The tick in atomic units. The program stops with "ATOMIC_SCALE must be >= -min_tick.power" when
// the tick is finer than an atomic unit and with "min_tick_units overflowed" when it does not fit
// in 64 bits (power 8 or more): both are programming errors no input reaches.
std::int64_t min_tick_units(MinTick tick);

// `price` to the nearest multiple of the tick, halves away from zero, saturated to 64 bits.
// Stops the program as `min_tick_units` does.
Price round_to_tick(Price price, MinTick tick);

}  // namespace quillmar::market
