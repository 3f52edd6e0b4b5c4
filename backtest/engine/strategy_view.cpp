#include "backtest/engine/strategy_view.h"

namespace quillmar {

std::span<const OrderView> OpenOrderViews::of(const BacktestState& state) {
    if (revision_ == state.book_revision) return views_;
    views_.clear();
    views_.reserve(state.working_orders.size());
    for (const auto& [id, order] : state.working_orders) {
        OrderView view;
        view.order_id = id;
        view.side = order.side;
        view.kind = order.kind;
        if (order.price) view.price = order.price->to_f64();
        view.quantity = order.quantity.to_f64();
        views_.push_back(std::move(view));
    }
    revision_ = state.book_revision;
    return views_;
}

ContextSnapshot context_snapshot(const BacktestState& state, Decimal mark, OpenOrderViews& orders) {
    ContextSnapshot snapshot;
    snapshot.open_orders = orders.of(state);
    const Account& account = state.account;
    snapshot.position_size = account.position_size.to_f64();
    snapshot.position_avg_price = account.average_price.to_f64();
    snapshot.equity = equity_at(account, mark).to_f64();
    snapshot.cash = account.cash.to_f64();
    return snapshot;
}

std::vector<FillView> fill_views(std::span<const FillRecord> fills) {
    std::vector<FillView> views;
    views.reserve(fills.size());
    for (const FillRecord& fill : fills) {
        views.push_back(FillView{fill.order_id, fill.side, fill.price.to_f64(),
                                 fill.quantity.to_f64(), fill.time_ms});
    }
    return views;
}

}  // namespace quillmar
