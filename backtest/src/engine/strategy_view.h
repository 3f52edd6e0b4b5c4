// What the strategy sees of the run before a hook call: the account and the working orders as
// floats (`ContextSnapshot`) and the fills of the current bar (`FillView`). Read-only copies;
// nothing the strategy does reaches the state through them.
#pragma once

#include <span>
#include <vector>

#include "backtest/src/engine/backtest_state.h"
#include "backtest/src/engine/records.h"
#include "backtest/src/fixed/decimal.h"
#include "scripts/src/strategy/context_snapshot.h"

namespace quillmar {

// The working orders in id order and the account with its equity marked at `mark`.
ContextSnapshot context_snapshot(const BacktestState& state, Decimal mark);

// The fills of one bar in fill order.
std::vector<FillView> fill_views(std::span<const FillRecord> fills);

}  // namespace quillmar
