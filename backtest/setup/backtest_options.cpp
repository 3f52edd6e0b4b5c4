/*
 * Turns user input into BacktestOptions by two routes and lays one set of options over another.
 * Text values are looked up by name in a single table, whose rows hold both the help text and the
 * setter, so help and parsing stay in step. Spec files go through a MemberReader that gathers
 * problems while the fields are filled, and the options are returned only if its final check finds
 * none. Checks here concern the form of a value; limits such as positive capital or costs of at
 * least zero are left to validate_backtest.
 */
#include "backtest/setup/backtest_options.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

#include "common/json/json_reader.h"
#include "common/json/member_reader.h"

namespace quillmar {
namespace {

using Json = nlohmann::json;
using Setter = std::expected<void, std::string> (*)(BacktestOptions&, std::string_view);

// A setter's refusal says what the option takes and never quotes the value; the command line's
// message adds the value itself.
std::unexpected<std::string> refuse(std::string_view what) {
    return std::unexpected("not " + std::string(what));
}

// Reads the whole text as one integer or gives nothing. The type sets the range: 70000 is refused
// for a 16-bit count, and -1 for an unsigned type.
template <typename Number>
std::optional<Number> read_integer(std::string_view text) {
    // std::from_chars does not accept a leading plus, so one is removed first: "+5" reads as 5,
    // "++5" is refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Testing `end` refuses trailing characters: "12abc" parses as 12 but stops before the "a".
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// `out` is written only after a successful parse, so a refused text leaves an earlier value in
// place. The sign is not checked here.
std::expected<void, std::string> set_decimal(std::optional<Decimal>& out, std::string_view value) {
    auto parsed = Decimal::parse(value);
    if (!parsed) return refuse("a decimal number (" + parsed.error() + ")");
    out = *parsed;
    return {};
}

// Negative numbers are accepted at this point; validate_settings refuses them for the fee and
// slippage fields.
std::expected<void, std::string> set_count(std::optional<std::int64_t>& out,
                                           std::string_view value) {
    auto parsed = read_integer<std::int64_t>(value);
    if (!parsed) return refuse("a whole number");
    out = *parsed;
    return {};
}

// The result is kept as a TimeText and not turned into milliseconds, since no time zone is at hand
// here.
std::expected<void, std::string> set_time(std::optional<TimeText>& out, std::string_view value) {
    auto parsed = parse_time_text(value);
    if (!parsed) {
        return refuse(
            "a time: write epoch seconds or milliseconds, or ISO 8601 such as "
            "2024-01-31 or 2024-01-31T09:30:00Z");
    }
    out = *parsed;
    return {};
}

// Takes the short command-line words and the canonical JSON names, matched exactly, so "Mark" is
// refused. The JSON side has its own reader, EndPositionName, which knows only the long names.
std::optional<EndPosition> end_position_named(std::string_view name) {
    if (name == "liquidate" || name == "liquidate_at_close") return EndPosition::LiquidateAtClose;
    if (name == "mark" || name == "mark_to_market") return EndPosition::MarkToMarket;
    return std::nullopt;
}

// One row of the option table. The setter is a plain function pointer, so the lambdas in the table
// must not capture anything.
struct OptionEntry {
    BacktestOptionInfo info;
    Setter set;
};

// Lookup stops at the first row whose name matches, so names must be unique. They are stored
// without the leading dashes, and backtest_option_infos lists them in this order.
const OptionEntry kOptions[] = {
    {{"param", "ID=VALUE",
      "a strategy input, typed by the kind the strategy declares for it (repeatable)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         // The split is at the first equals sign, so "name=a=b" gives the id "name" and the value
         // "a=b". "name=" is accepted with an empty value, while "=5" is refused for its empty id.
         const std::size_t equals = v.find('=');
         if (equals == std::string_view::npos || equals == 0) {
             return refuse("ID=VALUE");
         }
         // Repeating an id replaces its earlier value; different ids accumulate.
         o.params[std::string(v.substr(0, equals))] = std::string(v.substr(equals + 1));
         return {};
     }},
    {{"venue", "TEXT", "market venue label (default: csv)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         o.venue = std::string(v);
         return {};
     }},
    {{"symbol", "TEXT", "instrument symbol (default: the bar file's name without extensions)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         o.symbol = std::string(v);
         return {};
     }},
    {{"timeframe", "DURATION",
      "bar length: 60000 (milliseconds), 1m, 5m, 1h, 4h, 1d (default: the smallest gap "
      "between two bars)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         // The result is stored before it is tested, so a refused text also clears a timeframe set
         // earlier, where set_decimal would have kept the old value.
         o.timeframe_ms = parse_duration_ms(v);
         if (!o.timeframe_ms) return refuse("a bar length such as 60000, 1m, 4h or 1d");
         return {};
     }},
    {{"from", "TIME",
      "start of the range, inclusive: epoch time or ISO 8601 date or date-time (default: the "
      "first bar)"},
     [](BacktestOptions& o, std::string_view v) { return set_time(o.from, v); }},
    {{"to", "TIME", "end of the range, exclusive (default: the last bar plus the timeframe)"},
     [](BacktestOptions& o, std::string_view v) { return set_time(o.to, v); }},
    {{"capital", "DECIMAL", "initial capital in the quote currency (default 10000)"},
     [](BacktestOptions& o, std::string_view v) { return set_decimal(o.capital, v); }},
    {{"tick-size", "DECIMAL",
      "price increment (default: the finest step the file's prices are written with)"},
     [](BacktestOptions& o, std::string_view v) { return set_decimal(o.tick_size, v); }},
    {{"lot-size", "DECIMAL", "quantity increment (default 0.000001)"},
     [](BacktestOptions& o, std::string_view v) { return set_decimal(o.lot_size, v); }},
    {{"min-notional", "DECIMAL", "smallest order value in the quote currency (default 5)"},
     [](BacktestOptions& o, std::string_view v) { return set_decimal(o.min_notional, v); }},
    {{"fee-bps", "N", "fee in basis points of each fill's value (default 0)"},
     [](BacktestOptions& o, std::string_view v) { return set_count(o.fee_bps, v); }},
    {{"slippage-bps", "N", "slippage in basis points of the price (default 0)"},
     [](BacktestOptions& o, std::string_view v) { return set_count(o.slippage_bps, v); }},
    {{"slippage-ticks", "N", "slippage in whole ticks (default 0)"},
     [](BacktestOptions& o, std::string_view v) { return set_count(o.slippage_ticks, v); }},
    {{"annualization-days", "N", "periods per year of the annualised metrics (default 365)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         // The 16-bit type does the upper range check. Zero parses here, but validate_settings
         // refuses it.
         auto days = read_integer<std::uint16_t>(v);
         if (!days) return refuse("a whole number from 0 to 65535");
         o.annualization_days = *days;
         return {};
     }},
    {{"risk-free", "PERCENT", "annual risk-free rate in percent (default 0)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         // As in read_integer, the plus sign must go before std::from_chars sees the text. That
         // function also reads "inf" and "nan" as numbers; validate_settings refuses rates that
         // are not finite.
         std::string_view text = v.starts_with('+') ? v.substr(1) : v;
         double rate = 0.0;
         auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
         if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
             return refuse("a number");
         }
         o.risk_free_percent = rate;
         return {};
     }},
    {{"end-position", "liquidate|mark",
      "a position still open after the last bar: closed at the last close, or kept and marked "
      "(default liquidate)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         // Stored first and tested afterwards, so a refusal leaves the option empty.
         o.end_position = end_position_named(v);
         if (!o.end_position) return refuse("liquidate or mark");
         return {};
     }},
    {{"seed", "N", "reserved seed; it enters the fingerprint and nothing else (default 0)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         // Read as unsigned 64-bit, because a signed read would refuse the upper half of the
         // seed's range.
         auto seed = read_integer<std::uint64_t>(v);
         if (!seed) return refuse("a whole number from 0 to 18446744073709551615");
         o.seed = *seed;
         return {};
     }},
    {{"time-zone", "utc|local|+HH:MM",
      "zone of bar times written without an offset, and of the monthly returns (default utc)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         // Like the timeframe, a zone that cannot be parsed leaves the option unset and not at its
         // former value.
         o.time_zone = parse_time_zone(v);
         if (!o.time_zone) return refuse("utc, local or an offset such as +05:30");
         return {};
     }},
    {{"max-leverage", "X",
      "refuse a fill that would take the position's value above X times the equity (default: "
      "no limit)"},
     [](BacktestOptions& o, std::string_view v) { return set_decimal(o.max_leverage, v); }},
};

// --- JSON -------------------------------------------------------------------------------------

using json::MemberReader;

// A decimal as a string, or as a number read by its shortest text: the text the writer of the file
// meant, 0.1 rather than 0.1000000000000000055.
constexpr json::Conversion kDecimal{
    "a decimal as a string such as \"0.01\"",
    [](const Json& value) -> std::expected<Decimal, std::string> {
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_number_integer()) {
            // Integers keep their digits by going straight to text; passing them through a double
            // could round those above 2^53.
            text = value.dump();
        } else if (value.is_number_float()) {
            // Without a precision, std::to_chars writes the shortest text that reads back as the
            // same double. That takes at most 24 characters, so the buffer is large enough and the
            // error code needs no test.
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>()).ptr;
            text.assign(buffer, end);
        } else {
            return json::other_kind();
        }
        return Decimal::parse(text);
    }};

// A time in milliseconds since the epoch, as the canonical spec writes it.
constexpr json::Conversion kEpochTime{
    "milliseconds since 1970-01-01 as a whole number",
    [](const Json& value) -> std::expected<TimeText, std::string> {
        // Fills the TimeText directly and does not go through parse_time_text, which also takes
        // epoch seconds. Here 1700000000 means that many milliseconds, whatever its size.
        auto ms = json::int64(value);
        if (!ms) return std::unexpected(std::move(ms.error()));
        TimeText time;
        time.is_epoch = true;
        time.epoch_ms = *ms;
        return time;
    }};

// Used only for the message about accepted values; the comparisons in EndPositionName repeat the
// names, so change both together.
constexpr std::string_view kEndPositionNames[] = {"liquidate_at_close", "mark_to_market"};

// A type of its own because its expected text is built from the name list, where the
// json::Conversion constants here carry a fixed string.
struct EndPositionName {
    std::string expected() const { return json::one_of(kEndPositionNames); }
    std::expected<EndPosition, std::string> operator()(const Json& value) const {
        if (value == "liquidate_at_close") return EndPosition::LiquidateAtClose;
        if (value == "mark_to_market") return EndPosition::MarkToMarket;
        return json::other_kind();
    }
};

// The bool only signals acceptance and carries no setting, as there is a single policy to choose.
constexpr json::Conversion kIntrabar{"\"worst_case\" (the only policy)",
                                     [](const Json& value) -> std::expected<bool, std::string> {
                                         if (value != "worst_case") return json::other_kind();
                                         return true;
                                     }};

// Each name needs its branch in read_typed_param, where the last one, "text_list", is handled by
// the code after the tests.
constexpr std::string_view kParamTypes[] = {"float", "int", "bool", "text", "text_list"};

struct ParamTypeName {
    std::string expected() const { return json::one_of(kParamTypes); }
    std::expected<std::string, std::string> operator()(const Json& value) const {
        // A JSON value that is not a string equals none of the names, so it ends in the same
        // refusal as an unknown word.
        for (std::string_view type : kParamTypes) {
            if (value == type) return std::string(type);
        }
        return json::other_kind();
    }
};

// A plain parameter value, typed later like a command-line one.
constexpr json::Conversion kPlainParam{
    "a string, a number, a boolean or {\"type\": ..., \"value\": ...}",
    [](const Json& value) { return json::PlainText{}(value); }};

// Reads "type" first because it decides how "value" is read: {"type": "int", "value": 14} becomes
// an integer parameter, and with "float" the same 14 is read as a number.
ParamValue read_typed_param(MemberReader& typed) {
    const std::string type = typed.required("type", ParamTypeName{});
    if (type == "float") return ParamValue{typed.required("value", json::number)};
    if (type == "int") return ParamValue{typed.required("value", json::int64)};
    if (type == "bool") return ParamValue{typed.required("value", json::boolean)};
    if (type == "text") return ParamValue{typed.required("value", json::text)};
    // Reached for "text_list", and also when `type` was refused and matches no name. In that case
    // the returned value does not matter, since backtest_options_from_json hands out no options
    // once a problem is reported.
    std::vector<std::string> texts;
    typed.elements("value", json::text,
                   [&](std::string text) { texts.push_back(std::move(text)); });
    return ParamValue{std::move(texts)};
}

// Parameter ids are free names, so the members are walked and not asked for by name. An object
// such as {"type": "int", "value": 14} states its type; a bare 14 goes through kPlainParam and is
// typed later.
void read_params(MemberReader& params, BacktestOptions& out) {
    params.each_member([&](std::string_view id) {
        if (params.kind(id) == json::Kind::object) {
            params.object(id, [&](MemberReader& typed) {
                out.params[std::string(id)] = read_typed_param(typed);
            });
        } else {
            out.params[std::string(id)] = params.required(id, kPlainParam);
        }
    });
}

void read_script(MemberReader& script, BacktestOptions& out) {
    ScriptRef ref;
    ref.id = script.required("id", json::text);
    ref.version = script.optional("version", json::text);
    // A missing hash becomes empty text, which makes validate_backtest skip the source comparison.
    ref.source_hash = script.optional("source_hash", json::text).value_or("");
    out.script = std::move(ref);
}

void read_execution(MemberReader& execution, BacktestOptions& out) {
    out.tick_size = execution.optional("tick_size", kDecimal);
    out.lot_size = execution.optional("lot_size", kDecimal);
    out.min_notional = execution.optional("minimum_notional", kDecimal);
    out.fill_model = execution.optional("fill_model", json::text);
    // Called only for its check: the result is dropped, but a policy other than "worst_case" is
    // still refused, and the member counts as read.
    execution.optional("intrabar", kIntrabar);
}

// Reads signed numbers without a lower bound, leaving negative costs to validate_settings just as
// the text form does.
void read_costs(MemberReader& costs, BacktestOptions& out) {
    out.fee_bps = costs.optional("fee_bps", json::int64);
    out.slippage_bps = costs.optional("slippage_bps", json::int64);
    out.slippage_ticks = costs.optional("slippage_ticks", json::int64);
}

void read_report(MemberReader& report, BacktestOptions& out) {
    // The bounds are applied before the cast, so narrowing to 16 bits cannot change the value.
    if (auto days = report.optional("annualization_days", json::UInt64{0, 65535})) {
        out.annualization_days = static_cast<std::uint16_t>(*days);
    }
    out.risk_free_percent = report.optional("risk_free_rate_percent", json::number);
}

// Every member is optional; one not read here is refused by `finish`.
void read_spec(MemberReader& spec, BacktestOptions& out) {
    spec.optional_object("script", [&](MemberReader& script) { read_script(script, out); });
    out.strategy_title = spec.optional("strategy_title", json::text);
    spec.optional_object("params", [&](MemberReader& params) { read_params(params, out); });
    out.venue = spec.optional("venue", json::text);
    out.symbol = spec.optional("symbol", json::text);
    // Zero is refused already here, with the file's name in the message, and not first in
    // validate_settings.
    out.timeframe_ms = spec.optional("timeframe_ms", json::UInt64{.min = 1});
    // The file's start_ms and end_ms land in the same fields as the text options "from" and "to",
    // so either form can override the other in a merge.
    out.from = spec.optional("start_ms", kEpochTime);
    out.to = spec.optional("end_ms", kEpochTime);
    out.capital = spec.optional("initial_capital", kDecimal);
    spec.optional_object("execution",
                         [&](MemberReader& execution) { read_execution(execution, out); });
    spec.optional_object("costs", [&](MemberReader& costs) { read_costs(costs, out); });
    spec.optional_object("report", [&](MemberReader& report) { read_report(report, out); });
    out.end_position = spec.optional("end_position", EndPositionName{});
    out.seed = spec.optional("seed", json::uint64);
    // No time zone is read from a spec file: its times are epoch milliseconds, and the zone is not
    // a member of the spec.
    out.max_leverage = spec.optional("max_leverage", kDecimal);
}

// An empty `over` leaves `base` alone, so a merge can replace a value but not remove it. Over a
// base fee of 5, an absent fee keeps 5 and a given 0 sets 0.
template <typename T>
void take(std::optional<T>& base, const std::optional<T>& over) {
    if (over) base = over;
}

}  // namespace

// The list is built on the first call and kept in a static, so the returned span stays valid after
// the call. Returning a span over a local vector would leave it dangling.
std::span<const BacktestOptionInfo> backtest_option_infos() {
    static const auto infos = [] {
        std::vector<BacktestOptionInfo> list;
        for (const OptionEntry& entry : kOptions) list.push_back(entry.info);
        return list;
    }();
    return infos;
}

// Puts the option and the quoted value in front of the setter's refusal, which must therefore
// start with "not": fee-bps with "abc" gives "--fee-bps: 'abc' is not a whole number".
std::expected<void, std::string> apply_backtest_option(BacktestOptions& options,
                                                       std::string_view name,
                                                       std::string_view value) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.info.name != name) continue;
        auto applied = entry.set(options, value);
        if (!applied) {
            return std::unexpected("--" + std::string(name) + ": '" + std::string(value) + "' is " +
                                   applied.error());
        }
        return {};
    }
    return std::unexpected("--" + std::string(name) + ": not a backtest option");
}

// Runs the same table and setters as apply_backtest_option, but passes the refusal on unchanged.
std::expected<void, std::string> set_backtest_option(BacktestOptions& options,
                                                     std::string_view name,
                                                     std::string_view value) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.info.name == name) return entry.set(options, value);
    }
    return std::unexpected("not a backtest option");
}

std::expected<BacktestOptions, std::string> backtest_options_from_json(
    std::string_view text, std::string_view source_name) {
    auto root = json::read_json(text);
    if (!root) return std::unexpected(std::string(source_name) + ": " + root.error());
    BacktestOptions options;
    MemberReader spec(*root);
    read_spec(spec, options);
    // read_spec returns nothing, so this is where refused values and unknown members come to
    // light. It must follow read_spec, which settles what members count as known, and precede any
    // use of `options`.
    if (auto problem = spec.finish()) {
        return std::unexpected(std::string(source_name) + ": " + *problem);
    }
    return options;
}

// Works on its own copy of `base`. Fields are listed by hand, so a new member of BacktestOptions
// needs a line here or its value in `over` is lost without a message.
BacktestOptions merge_backtest_options(BacktestOptions base, const BacktestOptions& over) {
    // Merged one id at a time: {a: 1, b: 2} under {b: 3} gives {a: 1, b: 3}.
    for (const auto& [id, value] : over.params) base.params[id] = value;
    // The script reference is replaced as a whole, so a version or hash in `base` is not mixed
    // with the id from `over`.
    take(base.script, over.script);
    take(base.strategy_title, over.strategy_title);
    take(base.fill_model, over.fill_model);
    take(base.venue, over.venue);
    take(base.symbol, over.symbol);
    take(base.timeframe_ms, over.timeframe_ms);
    take(base.from, over.from);
    take(base.to, over.to);
    take(base.capital, over.capital);
    take(base.tick_size, over.tick_size);
    take(base.lot_size, over.lot_size);
    take(base.min_notional, over.min_notional);
    take(base.fee_bps, over.fee_bps);
    take(base.slippage_bps, over.slippage_bps);
    take(base.slippage_ticks, over.slippage_ticks);
    take(base.annualization_days, over.annualization_days);
    take(base.risk_free_percent, over.risk_free_percent);
    take(base.end_position, over.end_position);
    take(base.seed, over.seed);
    take(base.time_zone, over.time_zone);
    take(base.max_leverage, over.max_leverage);
    return base;
}

}  // namespace quillmar
