#include "backtest/engine/backtest_spec.h"

#include <limits>

#include "common/json_writer.h"

namespace quillmar {
namespace {

Decimal decimal_constant(std::string_view text) {
    return *Decimal::parse(text);
}

void append_key(std::string& out, std::string_view key) {
    json::append_quoted(out, key);
    out += ':';
}

void append_decimal(std::string& out, Decimal value) {
    json::append_quoted(out, value.to_string());
}

std::string_view end_position_name(EndPosition position) {
    return position == EndPosition::MarkToMarket ? "mark_to_market" : "liquidate_at_close";
}

void append_script(std::string& out, const ScriptRef& script) {
    out += '{';
    append_key(out, "id");
    json::append_quoted(out, script.id);
    if (script.version) {
        out += ',';
        append_key(out, "version");
        json::append_quoted(out, *script.version);
    }
    out += ',';
    append_key(out, "source_hash");
    json::append_quoted(out, script.source_hash);
    out += '}';
}

void append_params(std::string& out, const std::map<std::string, ParamValue>& params) {
    out += '{';
    bool first = true;
    for (const auto& [id, param] : params) {
        if (!first) out += ',';
        first = false;
        append_key(out, id);
        append_param_value_json(out, param);
    }
    out += '}';
}

void append_execution(std::string& out, const ExecutionSettings& execution) {
    out += '{';
    append_key(out, "tick_size");
    append_decimal(out, execution.tick_size);
    out += ',';
    append_key(out, "lot_size");
    append_decimal(out, execution.lot_size);
    out += ',';
    append_key(out, "minimum_notional");
    append_decimal(out, execution.minimum_notional);
    out += ',';
    append_key(out, "intrabar");
    json::append_quoted(out, "worst_case");
    out += ',';
    append_key(out, "fill_model");
    json::append_quoted(out, execution.fill_model);
    out += '}';
}

void append_costs(std::string& out, const CostSettings& costs) {
    out += '{';
    append_key(out, "fee_bps");
    out += std::to_string(costs.fee_bps);
    out += ',';
    append_key(out, "slippage_bps");
    out += std::to_string(costs.slippage_bps);
    out += ',';
    append_key(out, "slippage_ticks");
    out += std::to_string(costs.slippage_ticks);
    out += '}';
}

void append_report(std::string& out, const ReportSettings& report) {
    out += '{';
    append_key(out, "annualization_days");
    out += std::to_string(report.annualization_days);
    out += ',';
    append_key(out, "risk_free_rate_percent");
    out += json::format_double(report.risk_free_rate_percent);
    out += '}';
}

}  // namespace

void append_param_value_json(std::string& out, const ParamValue& param) {
    out += '{';
    append_key(out, "type");
    json::append_quoted(out, param.type_name());
    out += ',';
    append_key(out, "value");
    if (const auto* number = std::get_if<double>(&param.value)) {
        out += json::format_double(*number);
    } else if (const auto* integer = std::get_if<std::int64_t>(&param.value)) {
        out += std::to_string(*integer);
    } else if (const auto* flag = std::get_if<bool>(&param.value)) {
        out += *flag ? "true" : "false";
    } else if (const auto* text = std::get_if<std::string>(&param.value)) {
        json::append_quoted(out, *text);
    } else {
        out += '[';
        const auto& list = std::get<std::vector<std::string>>(param.value);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ',';
            json::append_quoted(out, list[i]);
        }
        out += ']';
    }
    out += '}';
}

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
    std::string out;
    out.reserve(512);
    out += '{';
    append_key(out, "script");
    append_script(out, spec.script);
    out += ',';
    append_key(out, "strategy_title");
    json::append_quoted(out, spec.strategy_title);
    out += ',';
    append_key(out, "params");
    append_params(out, spec.params);
    out += ',';
    append_key(out, "venue");
    json::append_quoted(out, spec.venue);
    out += ',';
    append_key(out, "symbol");
    json::append_quoted(out, spec.symbol);
    out += ',';
    append_key(out, "timeframe_ms");
    out += std::to_string(spec.timeframe_ms);
    out += ',';
    append_key(out, "start_ms");
    out += std::to_string(spec.start_ms);
    out += ',';
    append_key(out, "end_ms");
    out += std::to_string(spec.end_ms);
    out += ',';
    append_key(out, "initial_capital");
    append_decimal(out, spec.initial_capital);
    out += ',';
    append_key(out, "execution");
    append_execution(out, spec.execution);
    out += ',';
    append_key(out, "costs");
    append_costs(out, spec.costs);
    out += ',';
    append_key(out, "report");
    append_report(out, spec.report);
    out += ',';
    append_key(out, "end_position");
    json::append_quoted(out, end_position_name(spec.end_position));
    out += ',';
    append_key(out, "seed");
    out += std::to_string(spec.seed);
    out += '}';
    return out;
}

}  // namespace quillmar
