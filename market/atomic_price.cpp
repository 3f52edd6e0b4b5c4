#include "market/atomic_price.h"

#include <algorithm>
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
    if (std::isnan(rounded)) return Price{0};
    constexpr double kTwoTo63 = 0x1p63;
    if (rounded >= kTwoTo63) return Price{std::numeric_limits<std::int64_t>::max()};
    if (rounded < -kTwoTo63) return Price{std::numeric_limits<std::int64_t>::min()};
    return Price{static_cast<std::int64_t>(rounded)};
}

double Price::to_f64() const {
    return static_cast<double>(atomic) / kAtomicPerUnit;
}

std::int64_t min_tick_units(MinTick tick) {
    if (tick.power < -ATOMIC_SCALE) stop_program("ATOMIC_SCALE must be >= -min_tick.power");
    std::int64_t units = 1;
    for (int i = 0; i < tick.power + ATOMIC_SCALE; ++i) {
        if (__builtin_mul_overflow(units, std::int64_t{10}, &units)) {
            stop_program("min_tick_units overflowed");
        }
    }
    return units;
}

Price round_to_tick(Price price, MinTick tick) {
    const std::int64_t tick_units = min_tick_units(tick);
    if (tick_units == 1) return price;

    // On the unsigned magnitude: |p| + half a tick stays below 2^64 for every tick that fits.
    const auto step = static_cast<std::uint64_t>(tick_units);
    const bool negative = price.atomic < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - std::uint64_t(price.atomic) : std::uint64_t(price.atomic);
    std::uint64_t rounded = magnitude + step / 2;
    rounded -= rounded % step;

    constexpr std::uint64_t kMaxPositive = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (!negative) return Price{static_cast<std::int64_t>(std::min(rounded, kMaxPositive))};
    if (rounded > kMaxPositive) return Price{std::numeric_limits<std::int64_t>::min()};
    return Price{-static_cast<std::int64_t>(rounded)};
}

}  // namespace quillmar::market
