// Price and quantity grids: bar doubles to decimals, prices to the tick, quantities to the lot.
#pragma once

#include <cstdint>

#include "market/decimal.h"

namespace quillmar {

// The nearest multiple of `tick_size`, halves away from zero (negative prices mirror positive
// ones); `value` unchanged when the tick is not positive.
Decimal round_to_tick(Decimal value, Decimal tick_size);

// Down to the lot grid (floor, also for negative quantities); unchanged when the lot is not
// positive.
Decimal round_down_to_lot(Decimal quantity, Decimal lot_size);

// A bar price as a decimal: `from_f64`, zero when the double is not finite. Not rounded.
Decimal bar_price(double value);

// A bar price converted and rounded to the tick: what matching and sizing compare against.
Decimal rounded_bar_price(double value, Decimal tick_size);

// value rounded to a whole number, halves away from zero, saturated to 64 bits; 0 for NaN.
std::int64_t round_half_away_saturating(double value);

}  // namespace quillmar
