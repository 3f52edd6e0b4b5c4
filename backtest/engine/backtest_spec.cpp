#include "backtest/engine/backtest_spec.h"

#include <limits>

#include "backtest/report/json_members.h"
#include "common/json/json_writer.h"

namespace quillmar {
namespace {

using json::Writer;
using json_members::member;

Decimal decimal_constant(std::string_view text) {
    return *Decimal::parse(text);
}

std::string_view end_position_name(EndPosition position) {
    return position == EndPosition::MarkToMarket ? "mark_to_market" : "liquidate_at_close";
}

void write_script(Writer& out, const ScriptRef& script) {
    out.begin_object();
    member(out, "id", script.id);
    if (script.version) member(out, "version", *script.version);
    member(out, "source_hash", script.source_hash);
    out.end_object();
}

void write_params(Writer& out, const std::map<std::string, ParamValue>& params) {
    out.begin_object();
    for (const auto& [id, param] : params) {
        out.key(id);
        write_param_value(out, param);
    }
    out.end_object();
}

void write_execution(Writer& out, const ExecutionSettings& execution) {
    out.begin_object();
    member(out, "tick_size", execution.tick_size);
    member(out, "lot_size", execution.lot_size);
    member(out, "minimum_notional", execution.minimum_notional);
    member(out, "intrabar", "worst_case");
    member(out, "fill_model", execution.fill_model);
    out.end_object();
}

void write_costs(Writer& out, const CostSettings& costs) {
    out.begin_object();
    member(out, "fee_bps", costs.fee_bps);
    member(out, "slippage_bps", costs.slippage_bps);
    member(out, "slippage_ticks", costs.slippage_ticks);
    out.end_object();
}

void write_report_settings(Writer& out, const ReportSettings& report) {
    out.begin_object();
    member(out, "annualization_days", std::uint64_t{report.annualization_days});
    member(out, "risk_free_rate_percent", report.risk_free_rate_percent);
    out.end_object();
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
    if (!snapshot.bars.empty()) {
        spec.start_ms = snapshot.bars.front().time_ms;
        // Saturating: an end past the 64-bit range still covers the last bar.
        const std::int64_t last = snapshot.bars.back().time_ms;
        constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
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

std::string backtest_spec_json(const BacktestSpec& spec) {
    Writer out(json::Layout::Compact);
    out.begin_object();
    out.key("script");
    write_script(out, spec.script);
    member(out, "strategy_title", spec.strategy_title);
    out.key("params");
    write_params(out, spec.params);
    member(out, "venue", spec.venue);
    member(out, "symbol", spec.symbol);
    member(out, "timeframe_ms", spec.timeframe_ms);
    member(out, "start_ms", spec.start_ms);
    member(out, "end_ms", spec.end_ms);
    member(out, "initial_capital", spec.initial_capital);
    out.key("execution");
    write_execution(out, spec.execution);
    out.key("costs");
    write_costs(out, spec.costs);
    out.key("report");
    write_report_settings(out, spec.report);
    member(out, "end_position", end_position_name(spec.end_position));
    member(out, "seed", spec.seed);
    if (spec.max_leverage) member(out, "max_leverage", *spec.max_leverage);
    out.end_object();
    return out.text();
}

}  // namespace quillmar
