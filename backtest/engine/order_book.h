// The order book: turns a strategy's intents into working orders, modifications, cancels or
// rejections, and keeps the order-event ledger of each. Orders registered on bar i may fill from
// bar i+1 on (the fill model's part).
//
// Every rejection is an event with one of these exact reasons, under the intent's id:
//   "strategy pyramiding limit reached", "invalid or sub-minimum quantity/notional",
//   "no open position for exit", "no open position to close", "order is not working",
//   "terminal order ID cannot be reused", "working order limit reached".
// Strategy cancels carry "strategy_cancel"; accepted and modified events an empty reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "backtest/engine/backtest_state.h"
#include "backtest/engine/working_order.h"
#include "backtest/settings/backtest_spec.h"
#include "market/bar_snapshot.h"
#include "scripts/strategy/order_intent.h"

namespace quillmar {

// Most orders the book holds at once: a strategy that parks orders which never fill cannot make
// every later bar slower and the run's memory grow without end.
inline constexpr std::size_t kMaxWorkingOrders = 1000;

// Processes `intents` strictly in emission order on bar `bar_index`; each sees the book and the
// position as the previous one left them. Sizing divides by the bar's tick-rounded close;
// `pyramiding` is the manifest's limit on same-direction exposure.
void apply_intents(BacktestState& state, const BacktestSpec& spec,
                   std::span<const OrderIntent> intents, const Bar& bar, std::uint64_t bar_index,
                   std::uint32_t pyramiding);

// Inserts `order` under its id: event accepted, or modified when that id is working (the new
// order replaces the old entirely). A terminal id, or a new id while the book already holds
// `kMaxWorkingOrders`, is rejected and the order dropped. True when the order is in the book.
bool register_order(BacktestState& state, WorkingOrder order, std::int64_t time_ms,
                    std::uint64_t bar_index);

// The strategy's cancel: removes the working order `order_id` (event canceled,
// "strategy_cancel", id terminal), or records a rejection when it is not working.
void cancel_order(BacktestState& state, std::string_view order_id, std::int64_t time_ms,
                  std::uint64_t bar_index);

// Cancels every working order in id order with `reason`; their ids become terminal.
void cancel_all_orders(BacktestState& state, std::string_view reason, std::int64_t time_ms,
                       std::uint64_t bar_index);

}  // namespace quillmar
