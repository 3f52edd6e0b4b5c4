/*
 * Converts between doubles and whole atomic units and rounds a price to its tick in integer
 * arithmetic, so the grid step adds no floating-point error. Results outside 64 bits are held at
 * the nearest limit, while a tick that cannot be expressed stops the program.
 */
#include "market/atomic_price.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quillmar::market {
namespace {

[[noreturn]] void stop_program(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

constexpr double kAtomicPerUnit = 1e11;

}  // namespace

Price Price::from_f64(double price) {
    const double rounded = std::round(price * kAtomicPerUnit);  // halves away from zero
    // Tested first because comparisons with not-a-number are false, so it would slip past both
    // limits into a cast that is undefined for it.
    if (std::isnan(rounded)) return Price{0};
    constexpr double kTwoTo63 = 0x1p63;
    // The largest 64-bit integer has no exact double, so the test is against 2^63 itself.
    if (rounded >= kTwoTo63) return Price{std::numeric_limits<std::int64_t>::max()};
    if (rounded < -kTwoTo63) return Price{std::numeric_limits<std::int64_t>::min()};
    return Price{static_cast<std::int64_t>(rounded)};
}

double Price::to_f64() const {
    return static_cast<double>(atomic) / kAtomicPerUnit;
}

std::int64_t min_tick_units(MinTick tick) {
    // 10^0 .. 10^18, every power of ten a signed 64-bit count holds.
    static constexpr auto kPowers = [] {
        std::array<std::int64_t, 19> powers{};
        powers[0] = 1;
        for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
        return powers;
    }();
    // Checked while still signed: a negative exponent would turn into a huge index.
    if (tick.power < -ATOMIC_SCALE) stop_program("ATOMIC_SCALE must be >= -min_tick.power");
    const auto exponent = static_cast<std::size_t>(tick.power + ATOMIC_SCALE);
    if (exponent >= kPowers.size()) stop_program("min_tick_units overflowed");
    return kPowers[exponent];
}

Price round_to_tick(Price price, MinTick tick) {
    const std::int64_t tick_units = min_tick_units(tick);
    if (tick_units == 1) return price;

    // On the unsigned magnitude: |p| + half a tick stays below 2^64 for every tick that fits.
    const auto step = static_cast<std::uint64_t>(tick_units);
    const bool negative = price.atomic < 0;
    // Negating as unsigned also works for the smallest 64-bit value, which has no positive
    // counterpart.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - std::uint64_t(price.atomic) : std::uint64_t(price.atomic);
    // With a tick of 100 units, 250 becomes 300 and, through the sign, -250 becomes -300.
    std::uint64_t rounded = magnitude + step / 2;
    rounded -= rounded % step;

    constexpr std::uint64_t kMaxPositive = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (!negative) return Price{static_cast<std::int64_t>(std::min(rounded, kMaxPositive))};
    if (rounded > kMaxPositive) return Price{std::numeric_limits<std::int64_t>::min()};
    return Price{-static_cast<std::int64_t>(rounded)};
}

}  // namespace quillmar::market
