// The back-test half of `quillmar-backtest run`, once the driver has read the strategy file and
// its inspection holds no error: synthetic bars, the command line's spec, the engine, the report.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "backtest/setup/inspected_strategy.h"

namespace quillmar {

// Back-tests `strategy` over as many synthetic bars as `bar_count_argument` asks for (clamped;
// 500 when absent or unreadable). Prints the report to `out` and returns 0 whatever the run's
// status, or prints the engine's failure message to `err` and returns 1.
int run_inspected_strategy(const InspectedStrategy& strategy,
                           std::optional<std::string_view> bar_count_argument, std::FILE* out,
                           std::FILE* err);

}  // namespace quillmar
