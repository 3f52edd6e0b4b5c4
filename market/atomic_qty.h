// Qty: a market quantity as a signed 64-bit count of atomic units of 10^-8, and the total of a
// volume value that is either one quantity or a buy/sell pair.
#pragma once

#include <cstdint>
#include <variant>

namespace quillmar::market {

inline constexpr int QTY_SCALE = 8;  // one atomic unit is 10^-QTY_SCALE in quantity

struct Qty {
    std::int64_t atomic = 0;

    // The atomic count ÷ 10^8 as a double.
    double to_f64() const;

    friend constexpr bool operator==(Qty, Qty) = default;
};

// Both sides of a volume: aggressive buy and aggressive sell quantity.
struct QtyPair {
    Qty buy;
    Qty sell;
};

using Volume = std::variant<Qty, QtyPair>;

// The single quantity as it is, or the pair's sum. An overflowing sum stops the program with
// "Qty add overflowed" (quantities are small; no input reaches it).
Qty total(const Volume& volume);

}  // namespace quillmar::market
