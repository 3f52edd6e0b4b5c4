// TradingRules: the execution and cost settings the order book, the fill model and the end of
// the run read. The run builds them once from its backtest spec.
#pragma once

#include <cstdint>

#include "backtest/src/fixed/decimal.h"

namespace quillmar {

struct ExecutionRules {
    Decimal tick_size = Decimal::from_units(1000000);  // 0.01, the price grid
    Decimal lot_size = Decimal::from_units(1000000);   // 0.01, the quantity grid
    Decimal minimum_notional;                          // smallest order value, quote currency
};

// Basis points and whole ticks; a negative setting counts as zero.
struct CostRules {
    std::int64_t fee_bps = 0;
    std::int64_t slippage_bps = 0;
    std::int64_t slippage_ticks = 0;
};

struct TradingRules {
    ExecutionRules execution;
    CostRules costs;
};

}  // namespace quillmar
