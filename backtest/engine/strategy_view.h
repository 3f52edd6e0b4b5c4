// What the strategy sees of the run before a hook call: the account and the working orders as
// floats (`ContextSnapshot`) and the fills of the current bar (`FillView`). Read-only copies;
// nothing the strategy does reaches the state through them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "backtest/engine/backtest_state.h"
#include "backtest/report/records.h"
#include "market/decimal.h"
#include "scripts/strategy/context_snapshot.h"

namespace quillmar {

// The working orders as the strategy sees them, in id order. Rebuilt only when the book changed
// since the last call, so a book full of parked orders costs nothing on the bars that leave it.
class OpenOrderViews {
  public:
    std::span<const OrderView> of(const BacktestState& state);

  private:
    std::vector<OrderView> views_;
    std::optional<std::uint64_t> revision_;
};

// The working orders (borrowed from `orders`, valid until its next call) and the account with
// its equity marked at `mark`.
ContextSnapshot context_snapshot(const BacktestState& state, Decimal mark, OpenOrderViews& orders);

// The fills of one bar in fill order.
std::vector<FillView> fill_views(std::span<const FillRecord> fills);

}  // namespace quillmar
