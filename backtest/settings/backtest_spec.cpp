/*
 * Fills a BacktestSpec from a script's identity and a bar snapshot, joining the snapshot's market
 * and time range with fixed capital, execution and report values. Nothing is checked here: an
 * unusable result, such as one from an empty snapshot, is refused later by validate_backtest.
 */
#include "backtest/settings/backtest_spec.h"

#include <limits>

namespace quillmar {
namespace {

// The parse result is dereferenced without a test, so pass only literals known to parse.
Decimal decimal_constant(std::string_view text) {
    return *Decimal::parse(text);
}

}  // namespace

BacktestSpec cli_backtest_spec(std::string_view script_id, std::string_view strategy_title,
                               std::string_view source_hash, const BarSnapshot& snapshot) {
    BacktestSpec spec;
    spec.script.id = script_id;
    spec.script.source_hash = source_hash;
    spec.strategy_title = strategy_title;
    spec.venue = "synthetic";
    spec.symbol = snapshot.symbol;
    spec.timeframe_ms = snapshot.timeframe_ms;
    // Without bars both times stay 0, and validate_settings refuses a start that is not before the
    // end.
    if (!snapshot.bars.empty()) {
        spec.start_ms = snapshot.bars.front().time_ms;
        // Saturating: an end past the 64-bit range still covers the last bar.
        const std::int64_t last = snapshot.bars.back().time_ms;
        constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
        // The size test comes first because a larger timeframe would turn negative in the cast. A
        // last bar at 120000 with timeframe 60000 gives the exclusive end 180000.
        if (snapshot.timeframe_ms > std::uint64_t(kLatest) ||
            __builtin_add_overflow(last, std::int64_t(snapshot.timeframe_ms), &spec.end_ms)) {
            spec.end_ms = kLatest;
        }
    }
    spec.initial_capital = decimal_constant("10000");
    spec.execution.tick_size = Decimal::from_f64(snapshot.tick_size).value_or(Decimal());
    spec.execution.lot_size = decimal_constant("0.000001");
    spec.execution.minimum_notional = decimal_constant("5");
    spec.execution.intrabar = IntrabarPolicy::WorstCase;
    spec.execution.fill_model = "full_fill_bar_v1";
    spec.costs = CostSettings{};
    spec.report.annualization_days = 365;
    spec.report.risk_free_rate_percent = 0.0;
    spec.end_position = EndPosition::LiquidateAtClose;
    spec.seed = 0;
    return spec;
}

}  // namespace quillmar
