#include "backtest/engine/equity_curve.h"

#include "backtest/engine/account.h"
#include "common/prefault.h"
#include "market/price_grid.h"

namespace quillmar {

EquityCurve::EquityCurve(Decimal initial_capital, std::size_t bar_count) : peak_(initial_capital) {
    points_.reserve(bar_count);
    prefault_pages(points_.data(), points_.capacity() * sizeof(EquityPoint));
}

EquityPoint EquityCurve::point_at(std::int64_t bar_time_ms, double close,
                                  const AccountMark& account) {
    Decimal equity = account.cash;
    if (!account.position_size.is_zero())
        equity += unrealized_pnl(account.position_size, account.average_price, bar_price(close));
    if (equity > peak_) peak_ = equity;

    EquityPoint point;
    point.time_ms = bar_time_ms;
    point.equity = equity;
    point.cash = account.cash;
    point.drawdown = peak_ - equity;
    // The initial capital is validated positive, so the guard only matters to a direct caller.
    // At the peak (every bar of a flat account) the percent is 0 without two conversions.
    point.drawdown_percent = peak_.sign() > 0 && !point.drawdown.is_zero()
                                 ? point.drawdown.to_f64() / peak_.to_f64() * 100.0
                                 : 0.0;
    point.position_size = account.position_size;
    return point;
}

void EquityCurve::mark(std::int64_t bar_time_ms, double close, const AccountMark& account) {
    points_.push_back(point_at(bar_time_ms, close, account));
    if (!account.position_size.is_zero()) ++bars_in_market_;
}

void EquityCurve::remark_last(double close, const AccountMark& account) {
    if (points_.empty()) return;
    points_.back() = point_at(points_.back().time_ms, close, account);
}

}  // namespace quillmar
