#include "backtest/setup/backtest_setup.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/saturating.h"

namespace quillmar {
namespace {

constexpr double kTickOfDecimals[] = {1.0,  0.1,      0.01,      0.001,     0.0001,
                                      1e-5, 0.000001, 0.0000001, 0.00000001};

std::optional<std::uint64_t> smallest_gap_ms(const std::vector<Bar>& bars) {
    std::optional<std::uint64_t> smallest;
    for (std::size_t i = 1; i < bars.size(); ++i) {
        const std::int64_t gap = saturating_sub(bars[i].time_ms, bars[i - 1].time_ms);
        if (gap > 0 && (!smallest || std::uint64_t(gap) < *smallest)) smallest = gap;
    }
    return smallest;
}

std::expected<std::int64_t, std::string> range_end(const std::string& option, const TimeText& time,
                                                   const SnapshotTimeZone& zone) {
    auto ms = epoch_ms_of(time, zone);
    if (!ms) return std::unexpected(option + ": the time cannot be placed in the local time zone");
    return *ms;
}

}  // namespace

std::expected<BarSnapshot, std::string> bar_snapshot_for(const BacktestOptions& options,
                                                         BarTable table,
                                                         std::string_view default_symbol) {
    BarSnapshot snapshot;
    snapshot.symbol = options.symbol ? *options.symbol : std::string(default_symbol);
    snapshot.time_zone = options.time_zone.value_or(SnapshotTimeZone{});
    if (options.timeframe_ms) {
        snapshot.timeframe_ms = *options.timeframe_ms;
    } else if (auto gap = smallest_gap_ms(table.bars)) {
        snapshot.timeframe_ms = *gap;
    } else {
        return std::unexpected(
            std::string("one bar gives no timeframe: name it with --timeframe, e.g. 1m"));
    }
    snapshot.tick_size = kTickOfDecimals[std::clamp(table.price_decimals, 0, 8)];
    snapshot.bars = std::move(table.bars);
    return snapshot;
}

namespace {

std::expected<BacktestSpec, std::string> spec_with_options(const BacktestOptions& options,
                                                           BacktestSpec spec, ParamValueMap params,
                                                           const SnapshotTimeZone& zone,
                                                           std::string_view default_venue) {
    spec.venue = options.venue ? *options.venue : std::string(default_venue);
    if (options.script) spec.script = *options.script;
    if (options.strategy_title) spec.strategy_title = *options.strategy_title;
    spec.params = std::move(params);
    if (options.from) {
        auto start = range_end("--from", *options.from, zone);
        if (!start) return std::unexpected(start.error());
        spec.start_ms = *start;
    }
    if (options.to) {
        auto end = range_end("--to", *options.to, zone);
        if (!end) return std::unexpected(end.error());
        spec.end_ms = *end;
    }
    if (options.capital) spec.initial_capital = *options.capital;
    if (options.tick_size) spec.execution.tick_size = *options.tick_size;
    if (options.lot_size) spec.execution.lot_size = *options.lot_size;
    if (options.min_notional) spec.execution.minimum_notional = *options.min_notional;
    if (options.fill_model) spec.execution.fill_model = *options.fill_model;
    if (options.fee_bps) spec.costs.fee_bps = *options.fee_bps;
    if (options.slippage_bps) spec.costs.slippage_bps = *options.slippage_bps;
    if (options.slippage_ticks) spec.costs.slippage_ticks = *options.slippage_ticks;
    if (options.annualization_days) spec.report.annualization_days = *options.annualization_days;
    if (options.risk_free_percent) spec.report.risk_free_rate_percent = *options.risk_free_percent;
    if (options.end_position) spec.end_position = *options.end_position;
    if (options.seed) spec.seed = *options.seed;
    spec.max_leverage = options.max_leverage;
    return spec;
}

}  // namespace

std::expected<BacktestSpec, std::string> backtest_spec_for(const BacktestOptions& options,
                                                           const PreparedStrategy& strategy,
                                                           const BarSnapshot& snapshot,
                                                           std::string_view default_venue) {
    const StrategyManifest& manifest = strategy.manifest();
    return spec_with_options(
        options, cli_backtest_spec(manifest.id, manifest.title, strategy.source_hash(), snapshot),
        strategy.typed_params(options.params), snapshot.time_zone, default_venue);
}

std::expected<BacktestSpec, std::string> backtest_spec_for(const BacktestOptions& options,
                                                           const InspectedStrategy& strategy,
                                                           const StrategyManifest& manifest,
                                                           const BarSnapshot& snapshot,
                                                           std::string_view default_venue) {
    return spec_with_options(
        options, cli_backtest_spec(strategy.id, strategy.title, strategy.source_hash, snapshot),
        typed_params(options.params, manifest), snapshot.time_zone, default_venue);
}

}  // namespace quillmar
