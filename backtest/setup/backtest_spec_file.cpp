/*
 * Writes the options that are set as one JSON object and leaves out the rest, so that absence
 * stays visible to whoever reads the file. Small helpers each write one optional member or
 * nothing, and spec_file_text calls them in a fixed order, which makes equal options give equal
 * text. Errors stop the writing at once and the partial text is dropped with the local writer.
 */
#include "backtest/setup/backtest_spec_file.h"

#include <cmath>
#include <variant>

#include "common/json/json_writer.h"

namespace quillmar {
namespace {

// Written as a JSON string rather than a number, so the decimal digits do not pass through a
// double and lose precision.
void decimal_member(json::Writer& out, std::string_view key, const std::optional<Decimal>& value) {
    if (!value) return;
    out.key(key);
    out.string(value->to_string());
}

void integer_member(json::Writer& out, std::string_view key,
                    const std::optional<std::int64_t>& value) {
    if (!value) return;
    out.key(key);
    out.integer(*value);
}

void text_member(json::Writer& out, std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    out.key(key);
    out.string(*value);
}

// An absent time is a success that writes nothing. The member name and the option name are passed
// separately because they differ: "start_ms" goes in the file, while the message names "--from".
std::expected<void, std::string> time_member(json::Writer& out, std::string_view key,
                                             std::string_view option,
                                             const std::optional<TimeText>& time,
                                             const SnapshotTimeZone& zone) {
    if (!time) return {};
    // Converted before the key is written, so a failure never leaves a key without its value.
    const auto ms = epoch_ms_of(*time, zone);
    if (!ms) {
        return std::unexpected("--" + std::string(option) +
                               ": the time cannot be placed in the time zone");
    }
    out.key(key);
    out.integer(*ms);
    return {};
}

// The map iterates in id order, so the order in which parameters were given does not change the
// text.
void write_params(json::Writer& out, const std::map<std::string, ParamInput>& params) {
    if (params.empty()) return;
    out.key("params");
    out.begin_object();
    for (const auto& [id, input] : params) {
        out.key(id);
        // A typed value keeps its JSON form; untyped text is written as a string, for its type to
        // be settled by the reader.
        if (const auto* typed = std::get_if<ParamValue>(&input)) {
            write_param_value(out, *typed);
        } else {
            out.string(std::get<std::string>(input));
        }
    }
    out.end_object();
}

}  // namespace

std::expected<std::string, std::string> spec_file_text(const BacktestOptions& o) {
    // Checked before anything is written, since the number is reached only near the end.
    if (o.risk_free_percent && !std::isfinite(*o.risk_free_percent)) {
        return std::unexpected(std::string("--risk-free: a spec file holds finite numbers only"));
    }
    // Used for both ends of the range; without a given zone the default-constructed one applies.
    const SnapshotTimeZone zone = o.time_zone.value_or(SnapshotTimeZone{});
    json::Writer out;
    out.begin_object();
    if (o.script) {
        out.key("script");
        out.begin_object();
        out.key("id");
        out.string(o.script->id);
        if (o.script->version) {
            out.key("version");
            out.string(*o.script->version);
        }
        out.key("source_hash");
        out.string(o.script->source_hash);
        out.end_object();
    }
    text_member(out, "strategy_title", o.strategy_title);
    write_params(out, o.params);
    text_member(out, "venue", o.venue);
    text_member(out, "symbol", o.symbol);
    if (o.timeframe_ms) {
        out.key("timeframe_ms");
        out.unsigned_integer(*o.timeframe_ms);
    }
    if (auto written = time_member(out, "start_ms", "from", o.from, zone); !written) {
        return std::unexpected(written.error());
    }
    if (auto written = time_member(out, "end_ms", "to", o.to, zone); !written) {
        return std::unexpected(written.error());
    }
    decimal_member(out, "initial_capital", o.capital);
    // The object is opened only when it will have a member. An option added inside must also be
    // added to this condition, or it would be lost when it is the only one set.
    if (o.tick_size || o.lot_size || o.min_notional || o.fill_model) {
        out.key("execution");
        out.begin_object();
        decimal_member(out, "tick_size", o.tick_size);
        decimal_member(out, "lot_size", o.lot_size);
        decimal_member(out, "minimum_notional", o.min_notional);
        text_member(out, "fill_model", o.fill_model);
        out.end_object();
    }
    // These test whether an option is present, not its value, so a fee given as 0 is still written
    // as 0.
    if (o.fee_bps || o.slippage_bps || o.slippage_ticks) {
        out.key("costs");
        out.begin_object();
        integer_member(out, "fee_bps", o.fee_bps);
        integer_member(out, "slippage_bps", o.slippage_bps);
        integer_member(out, "slippage_ticks", o.slippage_ticks);
        out.end_object();
    }
    if (o.annualization_days || o.risk_free_percent) {
        out.key("report");
        out.begin_object();
        if (o.annualization_days) {
            out.key("annualization_days");
            out.unsigned_integer(*o.annualization_days);
        }
        if (o.risk_free_percent) {
            out.key("risk_free_rate_percent");
            out.number(*o.risk_free_percent);
        }
        out.end_object();
    }
    if (o.end_position) {
        out.key("end_position");
        // The choice has two outcomes: whatever is not MarkToMarket is written as liquidation.
        out.string(*o.end_position == EndPosition::MarkToMarket ? "mark_to_market"
                                                                : "liquidate_at_close");
    }
    if (o.seed) {
        out.key("seed");
        out.unsigned_integer(*o.seed);
    }
    decimal_member(out, "max_leverage", o.max_leverage);
    out.end_object();
    return out.text() + "\n";
}

}  // namespace quillmar
