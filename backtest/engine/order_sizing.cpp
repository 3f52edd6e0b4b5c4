#include "backtest/engine/order_sizing.h"

#include "market/price_grid.h"

namespace quillmar {
namespace {

std::optional<Decimal> raw_quantity(OrderSize size, Decimal reference_price, Decimal equity) {
    switch (size.kind) {
        case SizeKind::Contracts:
            return Decimal::from_f64(size.value);
        case SizeKind::Cash: {
            const std::optional<Decimal> cash = Decimal::from_f64(size.value);
            if (!cash) {
                return std::nullopt;
            }
            return Decimal::checked_div(*cash, reference_price);
        }
        case SizeKind::EquityPercent: {
            // Hundredths of a percent: 25 percent is 2500 of 10000.
            const Decimal basis_points =
                Decimal::from_units(round_half_away_saturating(size.value * 100.0));
            const Decimal notional =
                Decimal::mul_div(equity, basis_points, Decimal::from_units(10000));
            return Decimal::checked_div(notional, reference_price);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Decimal> sized_quantity(OrderSize size, Decimal reference_price, Decimal equity,
                                      const ExecutionSettings& execution) {
    const std::optional<Decimal> raw = raw_quantity(size, reference_price, equity);
    if (!raw) {
        return std::nullopt;
    }
    const Decimal quantity = round_down_to_lot(*raw, execution.lot_size);
    if (quantity.sign() <= 0 || quantity * reference_price < execution.minimum_notional) {
        return std::nullopt;
    }
    return quantity;
}

}  // namespace quillmar
