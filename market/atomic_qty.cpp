/*
 * Turns atomic quantities into doubles and reduces either form of a volume to one quantity,
 * stopping the program rather than letting a pair's sum wrap around.
 */
#include "market/atomic_qty.h"

#include <cstdio>
#include <cstdlib>

namespace quillmar::market {

double Qty::to_f64() const {
    return static_cast<double>(atomic) / 1e8;
}

Qty total(const Volume& volume) {
    if (const Qty* single = std::get_if<Qty>(&volume)) return *single;
    const QtyPair& pair = std::get<QtyPair>(volume);
    Qty sum;
    if (__builtin_add_overflow(pair.buy.atomic, pair.sell.atomic, &sum.atomic)) {
        std::fprintf(stderr, "Qty add overflowed\n");
        std::abort();
    }
    return sum;
}

}  // namespace quillmar::market
