#include "backtest/setup/backtest_setup.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/saturating.h"

namespace quillmar {
namespace {

std::optional<double> any_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> truth(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// The value's own form, for text that fits no declared input.
ParamValue by_form(const std::string& text) {
    if (auto integer = whole_number(text)) return ParamValue{*integer};
    if (auto number = any_number(text)) return ParamValue{*number};
    if (auto flag = truth(text)) return ParamValue{*flag};
    return ParamValue{text};
}

ParamValue typed_text(const std::string& id, const std::string& text,
                      const StrategyManifest& manifest) {
    for (const StrategyInput& input : manifest.inputs) {
        if (input.id != id) continue;
        switch (input.kind) {
            case InputKind::Float:
                if (auto number = any_number(text)) return ParamValue{*number};
                break;
            case InputKind::Int:
                if (auto integer = whole_number(text)) return ParamValue{*integer};
                break;
            case InputKind::Bool:
                if (auto flag = truth(text)) return ParamValue{*flag};
                break;
            default:
                break;
        }
        break;
    }
    return by_form(text);
}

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

std::optional<std::int64_t> whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::map<std::string, ParamValue> typed_params(const std::map<std::string, ParamInput>& params,
                                               const StrategyManifest& manifest) {
    std::map<std::string, ParamValue> typed;
    for (const auto& [id, input] : params) {
        if (const auto* value = std::get_if<ParamValue>(&input)) {
            typed[id] = *value;
        } else {
            typed[id] = typed_text(id, std::get<std::string>(input), manifest);
        }
    }
    return typed;
}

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

std::expected<BacktestSpec, std::string> backtest_spec_for(const BacktestOptions& options,
                                                           const InspectedStrategy& strategy,
                                                           const StrategyManifest& manifest,
                                                           const BarSnapshot& snapshot,
                                                           std::string_view default_venue) {
    BacktestSpec spec =
        cli_backtest_spec(strategy.id, strategy.title, strategy.source_hash, snapshot);
    spec.venue = options.venue ? *options.venue : std::string(default_venue);
    if (options.script) spec.script = *options.script;
    if (options.strategy_title) spec.strategy_title = *options.strategy_title;
    spec.params = typed_params(options.params, manifest);
    if (options.from) {
        auto start = range_end("--from", *options.from, snapshot.time_zone);
        if (!start) return std::unexpected(start.error());
        spec.start_ms = *start;
    }
    if (options.to) {
        auto end = range_end("--to", *options.to, snapshot.time_zone);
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

}  // namespace quillmar
