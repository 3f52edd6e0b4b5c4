// The per-bar equity curve of a run and the marks it rests on. The run loop marks the account
// once per processed bar, after that bar's fills, and re-marks the last point after an
// end-of-run liquidation; drawdowns are measured against a running peak that starts at the
// initial capital.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "backtest/report/records.h"
#include "market/decimal.h"

namespace quillmar {

// The account as it stands at a bar's close.
struct AccountMark {
    Decimal cash;
    Decimal position_size;  // signed: negative when short
    Decimal average_price;  // of the open position; ignored when flat
};

class EquityCurve {
  public:
    // Room for `bar_count` points is taken at once: marking a bar never reallocates.
    explicit EquityCurve(Decimal initial_capital, std::size_t bar_count = 0);

    // Appends the point of a processed bar: equity = cash + unrealised P&L at the close's mark,
    // the peak raised to it, drawdown and drawdown percent against the peak. A bar counts as in
    // market when the position is not zero.
    void mark(std::int64_t bar_time_ms, double close, const AccountMark& account);

    // After the end-of-run liquidation: recomputes the last point at `close` in place (same time,
    // no new point), raising the peak the same way. Does nothing on an empty curve.
    void remark_last(double close, const AccountMark& account);

    const std::vector<EquityPoint>& points() const { return points_; }
    std::vector<EquityPoint> take_points() { return std::move(points_); }
    std::uint64_t bars_in_market() const { return bars_in_market_; }
    Decimal peak() const { return peak_; }

  private:
    EquityPoint point_at(std::int64_t bar_time_ms, double close, const AccountMark& account);

    Decimal peak_;
    std::vector<EquityPoint> points_;
    std::uint64_t bars_in_market_ = 0;
};

}  // namespace quillmar
