// The end of a run: either liquidate what is still open at the last close through the usual
// slippage and fee model, or leave it and report it marked at a price.
#pragma once

#include <cstdint>
#include <optional>

#include "backtest/engine/backtest_state.h"
#include "backtest/report/records.h"
#include "backtest/settings/backtest_spec.h"
#include "market/bar_snapshot.h"
#include "market/decimal.h"

namespace quillmar {

// Cancels every working order ("end_of_test"), then closes a non-flat position with the market
// order "engine.end_of_test" filled at `last_bar`'s tick-rounded close (slippage and fee
// applied): events accepted and filled, a fill record, and a final trade whose exit reason is
// "end_of_test". The order never enters the book; its id becomes terminal.
void liquidate_at_close(BacktestState& state, const BacktestSpec& spec, const Bar& last_bar,
                        std::uint64_t last_bar_index);

// The open position marked at `mark_price` (not rounded); none when flat.
std::optional<OpenPosition> summarize_open_position(const Account& account, Decimal mark_price);

}  // namespace quillmar
