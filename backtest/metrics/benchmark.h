// The buy-and-hold benchmark: the initial capital put into the instrument at the first bar's
// close and held to the end, one point per processed bar.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "backtest/report/report.h"
#include "market/bar_snapshot.h"
#include "market/decimal.h"

namespace quillmar {

// Points for the first min(`processed_bars`, bars) bars in range; empty when that is none or the
// first close is not a finite positive number. A bar whose held value is not finite is skipped.
std::vector<BenchmarkPoint> buy_and_hold_benchmark(std::span<const Bar> bars_in_range,
                                                   std::uint64_t processed_bars,
                                                   Decimal initial_capital);

}  // namespace quillmar
