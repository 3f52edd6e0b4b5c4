#include "backtest/metrics/period_returns.h"

#include <map>

#include "backtest/metrics/calendar.h"

namespace quillmar {
namespace {

using std::chrono::year_month_day;

struct YearMonth {
    std::int32_t year;
    std::uint32_t month;
    friend auto operator<=>(const YearMonth&, const YearMonth&) = default;
};

YearMonth year_month_of(const year_month_day& date) {
    return YearMonth{int{date.year()}, unsigned{date.month()}};
}

// The equity of the last point of each period, keyed by the period.
template <typename Period, typename PeriodOf>
std::map<Period, Decimal> last_equity_by_period(std::span<const EquityPoint> curve,
                                                const SnapshotTimeZone& zone, PeriodOf period_of) {
    std::map<Period, Decimal> last;
    // Points come in time order, so most fall in the period of the point before: its entry is
    // kept at hand instead of being looked up again.
    auto current = last.end();
    for (const EquityPoint& point : curve) {
        std::optional<year_month_day> date = calendar_date(point.time_ms, zone);
        if (!date) continue;
        const Period period = period_of(*date);
        if (current == last.end() || !(current->first == period)) {
            current = last.try_emplace(period).first;
        }
        current->second = point.equity;
    }
    return last;
}

// Walks the periods in order; `emit(period, change ÷ previous × 100)` for each period whose
// previous value is not zero.
template <typename Period, typename Emit>
void walk_period_returns(const std::map<Period, Decimal>& last, Decimal initial_capital,
                         Emit emit) {
    Decimal previous = initial_capital;
    for (const auto& [period, equity] : last) {
        if (!previous.is_zero())
            emit(period, (equity - previous).to_f64() / previous.to_f64() * 100.0);
        previous = equity;
    }
}

}  // namespace

std::vector<MonthlyReturn> monthly_returns(std::span<const EquityPoint> curve,
                                           Decimal initial_capital, const SnapshotTimeZone& zone) {
    auto last = last_equity_by_period<YearMonth>(curve, zone, year_month_of);
    std::vector<MonthlyReturn> out;
    walk_period_returns(last, initial_capital, [&](const YearMonth& month, double percent) {
        out.push_back(MonthlyReturn{month.year, month.month, percent});
    });
    return out;
}

std::vector<double> daily_returns(std::span<const EquityPoint> curve, Decimal initial_capital,
                                  const SnapshotTimeZone& zone) {
    auto last = last_equity_by_period<year_month_day>(
        curve, zone, [](const year_month_day& date) { return date; });
    std::vector<double> out;
    walk_period_returns(last, initial_capital, [&](const year_month_day&, double percent) {
        out.push_back(percent / 100.0);
    });
    return out;
}

}  // namespace quillmar
