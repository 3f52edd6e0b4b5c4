#include "backtest/engine/end_of_run.h"

#include <string>
#include <string_view>

#include "backtest/engine/account.h"
#include "backtest/engine/fill_model.h"
#include "backtest/engine/order_book.h"
#include "backtest/engine/working_order.h"
#include "market/price_grid.h"

namespace quillmar {
namespace {

constexpr std::string_view kEndOfTest = "end_of_test";
constexpr std::string_view kEndOfTestOrderId = "engine.end_of_test";

WorkingOrder end_of_test_order(const Account& account, std::uint64_t last_bar_index) {
    WorkingOrder order;
    order.order_id = std::string(kEndOfTestOrderId);
    order.quantity = account.position_size.abs();
    order.role = std::string(kEndOfTest);
    if (account.open_trade) {
        order.entry_id = account.open_trade->entry_id;
    }
    order.active_from_bar = last_bar_index;
    order.side = account.position_size.sign() > 0 ? Side::Sell : Side::Buy;
    order.reduce_only = true;
    order.kind = OrderKind::Market;
    return order;
}

}  // namespace

void liquidate_at_close(BacktestState& state, const BacktestSpec& spec, const Bar& last_bar,
                        std::uint64_t last_bar_index) {
    const std::int64_t time_ms = last_bar.time_ms;
    cancel_all_orders(state, kEndOfTest, time_ms, last_bar_index);
    if (state.account.position_size.is_zero()) {
        return;
    }
    const WorkingOrder order = end_of_test_order(state.account, last_bar_index);
    state.order_events.push_back(
        order_event(order, OrderStatus::Accepted, kEndOfTest, time_ms, last_bar_index));

    const Decimal trigger = rounded_bar_price(last_bar.close, spec.execution.tick_size);
    const PricedFill priced = price_fill(trigger, order.side, order.quantity, spec);
    const FillRecord record = fill_record(order, order.quantity, priced, time_ms, last_bar_index);

    const std::string entry_name = order.entry_id.value_or(order.order_id);
    apply_fill(state.account, record, entry_name, kEndOfTest, std::nullopt);
    state.order_events.push_back(
        order_event(order, OrderStatus::Filled, kEndOfTest, time_ms, last_bar_index));
    state.fills.push_back(std::move(record));
    state.terminal_ids.insert(order.order_id);
}

std::optional<OpenPosition> summarize_open_position(const Account& account, Decimal mark_price) {
    if (account.position_size.is_zero()) {
        return std::nullopt;
    }
    OpenPosition position;
    position.side = account.position_size.sign() > 0 ? Side::Buy : Side::Sell;
    position.quantity = account.position_size.abs();
    position.average_price = account.average_price;
    position.mark_price = mark_price;
    position.unrealized_pnl = unrealized_pnl(account, mark_price);
    return position;
}

}  // namespace quillmar
