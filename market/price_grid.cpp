#include "market/price_grid.h"

#include <cmath>
#include <limits>

namespace quillmar {
namespace {

// Nearest multiple of a positive tick for a non-negative value: floor((v + tick/2) / tick) × tick.
Decimal round_magnitude_to_tick(Decimal value, Decimal tick_size) {
    const Decimal half = Decimal::from_units(tick_size.units() / 2);
    const Decimal::Units shifted = (value + half).units();
    return Decimal::from_units(shifted - shifted % tick_size.units());
}

}  // namespace

Decimal round_to_tick(Decimal value, Decimal tick_size) {
    if (tick_size.units() <= 0) {
        return value;
    }
    if (value.units() >= 0) {
        return round_magnitude_to_tick(value, tick_size);
    }
    return -round_magnitude_to_tick(-value, tick_size);
}

Decimal round_down_to_lot(Decimal quantity, Decimal lot_size) {
    if (lot_size.units() <= 0) {
        return quantity;
    }
    const Decimal::Units remainder = quantity.units() % lot_size.units();
    const Decimal truncated = Decimal::from_units(quantity.units() - remainder);
    // Truncation moved a negative quantity up; one more lot brings it down to the floor.
    return remainder < 0 ? truncated - lot_size : truncated;
}

Decimal bar_price(double value) {
    return Decimal::from_f64(value).value_or(Decimal());
}

Decimal rounded_bar_price(double value, Decimal tick_size) {
    return round_to_tick(bar_price(value), tick_size);
}

std::int64_t round_half_away_saturating(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (rounded >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (rounded < -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace quillmar
