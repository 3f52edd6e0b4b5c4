#include "backtest/setup/backtest_options.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "common/json/json_reader.h"

namespace quillmar {
namespace {

using Json = nlohmann::json;
using Setter = std::expected<void, std::string> (*)(BacktestOptions&, std::string_view);

std::unexpected<std::string> refuse(std::string_view value, std::string_view what) {
    return std::unexpected("'" + std::string(value) + "' is not " + std::string(what));
}

template <typename Number>
std::optional<Number> read_integer(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::expected<void, std::string> set_decimal(std::optional<Decimal>& out, std::string_view value) {
    auto parsed = Decimal::parse(value);
    if (!parsed) return refuse(value, "a decimal number (" + parsed.error() + ")");
    out = *parsed;
    return {};
}

std::expected<void, std::string> set_count(std::optional<std::int64_t>& out,
                                           std::string_view value) {
    auto parsed = read_integer<std::int64_t>(value);
    if (!parsed) return refuse(value, "a whole number");
    out = *parsed;
    return {};
}

std::expected<void, std::string> set_time(std::optional<TimeText>& out, std::string_view value) {
    auto parsed = parse_time_text(value);
    if (!parsed) {
        return refuse(value,
                      "a time: write epoch seconds or milliseconds, or ISO 8601 such as "
                      "2024-01-31 or 2024-01-31T09:30:00Z");
    }
    out = *parsed;
    return {};
}

std::optional<EndPosition> end_position_named(std::string_view name) {
    if (name == "liquidate" || name == "liquidate_at_close") return EndPosition::LiquidateAtClose;
    if (name == "mark" || name == "mark_to_market") return EndPosition::MarkToMarket;
    return std::nullopt;
}

struct OptionEntry {
    BacktestOptionInfo info;
    Setter set;
};

const OptionEntry kOptions[] = {
    {{"param", "ID=VALUE",
      "a strategy input, typed by the kind the strategy declares for it (repeatable)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         const std::size_t equals = v.find('=');
         if (equals == std::string_view::npos || equals == 0) {
             return refuse(v, "ID=VALUE");
         }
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
         o.timeframe_ms = parse_duration_ms(v);
         if (!o.timeframe_ms) return refuse(v, "a bar length such as 60000, 1m, 4h or 1d");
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
         auto days = read_integer<std::uint16_t>(v);
         if (!days) return refuse(v, "a whole number from 0 to 65535");
         o.annualization_days = *days;
         return {};
     }},
    {{"risk-free", "PERCENT", "annual risk-free rate in percent (default 0)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         std::string_view text = v.starts_with('+') ? v.substr(1) : v;
         double rate = 0.0;
         auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
         if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
             return refuse(v, "a number");
         }
         o.risk_free_percent = rate;
         return {};
     }},
    {{"end-position", "liquidate|mark",
      "a position still open after the last bar: closed at the last close, or kept and marked "
      "(default liquidate)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         o.end_position = end_position_named(v);
         if (!o.end_position) return refuse(v, "liquidate or mark");
         return {};
     }},
    {{"seed", "N", "reserved seed; it enters the fingerprint and nothing else (default 0)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         auto seed = read_integer<std::uint64_t>(v);
         if (!seed) return refuse(v, "a whole number from 0 to 18446744073709551615");
         o.seed = *seed;
         return {};
     }},
    {{"time-zone", "utc|local|+HH:MM",
      "zone of bar times written without an offset, and of the monthly returns (default utc)"},
     [](BacktestOptions& o, std::string_view v) -> std::expected<void, std::string> {
         o.time_zone = parse_time_zone(v);
         if (!o.time_zone) return refuse(v, "utc, local or an offset such as +05:30");
         return {};
     }},
    {{"max-leverage", "X",
      "refuse a fill that would take the position's value above X times the equity (default: "
      "no limit)"},
     [](BacktestOptions& o, std::string_view v) { return set_decimal(o.max_leverage, v); }},
};

// --- JSON -------------------------------------------------------------------------------------

class SpecReader {
  public:
    explicit SpecReader(std::string_view source_name) : source_(source_name) {}

    std::expected<void, std::string> read(const Json& root, BacktestOptions& out) {
        if (!root.is_object()) return fail("", "a spec file holds one JSON object");
        for (const auto& [key, value] : root.items()) {
            auto read = member(key, value, out);
            if (!read) return read;
        }
        return {};
    }

  private:
    std::expected<void, std::string> member(const std::string& key, const Json& value,
                                            BacktestOptions& out) {
        if (key == "script") return script(value, out);
        if (key == "strategy_title") return text(key, value, out.strategy_title);
        if (key == "params") return params(value, out);
        if (key == "venue") return text(key, value, out.venue);
        if (key == "symbol") return text(key, value, out.symbol);
        if (key == "timeframe_ms") {
            std::optional<std::uint64_t> ms;
            if (auto read = unsigned_number(key, value, ms); !read) return read;
            if (*ms == 0) return fail(key, "the timeframe must be positive");
            out.timeframe_ms = ms;
            return {};
        }
        if (key == "start_ms") return time(key, value, out.from);
        if (key == "end_ms") return time(key, value, out.to);
        if (key == "initial_capital") return decimal(key, value, out.capital);
        if (key == "execution") return execution(value, out);
        if (key == "costs") return costs(value, out);
        if (key == "report") return report(value, out);
        if (key == "end_position") {
            std::optional<std::string> name;
            if (auto read = text(key, value, name); !read) return read;
            if (*name == "liquidate_at_close") {
                out.end_position = EndPosition::LiquidateAtClose;
            } else if (*name == "mark_to_market") {
                out.end_position = EndPosition::MarkToMarket;
            } else {
                return fail(key, "expected liquidate_at_close or mark_to_market");
            }
            return {};
        }
        if (key == "seed") return unsigned_number(key, value, out.seed);
        if (key == "max_leverage") return decimal(key, value, out.max_leverage);
        return fail(key, "not a member of a backtest spec");
    }

    std::expected<void, std::string> script(const Json& value, BacktestOptions& out) {
        if (!value.is_object()) return fail("script", "expected an object");
        ScriptRef ref;
        std::optional<std::string> id, version, hash;
        for (const auto& [key, item] : value.items()) {
            const std::string path = "script." + key;
            std::expected<void, std::string> read;
            if (key == "id") {
                read = text(path, item, id);
            } else if (key == "version") {
                read = text(path, item, version);
            } else if (key == "source_hash") {
                read = text(path, item, hash);
            } else {
                read = fail(path, "not a member of a backtest spec");
            }
            if (!read) return read;
        }
        if (!id) return fail("script", "the script's id is missing");
        ref.id = *id;
        ref.version = version;
        ref.source_hash = hash.value_or("");
        out.script = std::move(ref);
        return {};
    }

    std::expected<void, std::string> params(const Json& value, BacktestOptions& out) {
        if (!value.is_object()) return fail("params", "expected an object of parameters by id");
        for (const auto& [id, item] : value.items()) {
            const std::string path = "params." + id;
            if (item.is_object()) {
                auto typed = param_value(path, item);
                if (!typed) return std::unexpected(typed.error());
                out.params[id] = std::move(*typed);
            } else if (item.is_string()) {
                out.params[id] = item.get<std::string>();
            } else if (item.is_boolean()) {
                out.params[id] = std::string(item.get<bool>() ? "true" : "false");
            } else if (item.is_number()) {
                out.params[id] = item.dump();
            } else {
                return fail(path, "expected {\"type\": ..., \"value\": ...} or a plain value");
            }
        }
        return {};
    }

    std::expected<ParamValue, std::string> param_value(const std::string& path, const Json& item) {
        if (item.size() != 2 || !item.contains("type") || !item.contains("value") ||
            !item["type"].is_string()) {
            return fail(path, "expected {\"type\": ..., \"value\": ...}");
        }
        const std::string type = item["type"].get<std::string>();
        const Json& v = item["value"];
        if (type == "float" && v.is_number()) return ParamValue{v.get<double>()};
        if (type == "int" && v.is_number_integer() &&
            (!v.is_number_unsigned() ||
             v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
            return ParamValue{v.get<std::int64_t>()};
        }
        if (type == "bool" && v.is_boolean()) return ParamValue{v.get<bool>()};
        if (type == "text" && v.is_string()) return ParamValue{v.get<std::string>()};
        if (type == "text_list" && v.is_array()) {
            std::vector<std::string> texts;
            for (const Json& element : v) {
                if (!element.is_string()) return fail(path, "a text_list holds strings only");
                texts.push_back(element.get<std::string>());
            }
            return ParamValue{std::move(texts)};
        }
        return fail(path, "the value does not fit the type '" + type +
                              "' (float, int, bool, text or text_list)");
    }

    std::expected<void, std::string> execution(const Json& value, BacktestOptions& out) {
        if (!value.is_object()) return fail("execution", "expected an object");
        for (const auto& [key, item] : value.items()) {
            const std::string path = "execution." + key;
            std::expected<void, std::string> read;
            if (key == "tick_size") {
                read = decimal(path, item, out.tick_size);
            } else if (key == "lot_size") {
                read = decimal(path, item, out.lot_size);
            } else if (key == "minimum_notional") {
                read = decimal(path, item, out.min_notional);
            } else if (key == "fill_model") {
                read = text(path, item, out.fill_model);
            } else if (key == "intrabar") {
                if (item != "worst_case") read = fail(path, "the only policy is worst_case");
            } else {
                read = fail(path, "not a member of a backtest spec");
            }
            if (!read) return read;
        }
        return {};
    }

    std::expected<void, std::string> costs(const Json& value, BacktestOptions& out) {
        if (!value.is_object()) return fail("costs", "expected an object");
        for (const auto& [key, item] : value.items()) {
            const std::string path = "costs." + key;
            std::expected<void, std::string> read;
            if (key == "fee_bps") {
                read = signed_number(path, item, out.fee_bps);
            } else if (key == "slippage_bps") {
                read = signed_number(path, item, out.slippage_bps);
            } else if (key == "slippage_ticks") {
                read = signed_number(path, item, out.slippage_ticks);
            } else {
                read = fail(path, "not a member of a backtest spec");
            }
            if (!read) return read;
        }
        return {};
    }

    std::expected<void, std::string> report(const Json& value, BacktestOptions& out) {
        if (!value.is_object()) return fail("report", "expected an object");
        for (const auto& [key, item] : value.items()) {
            const std::string path = "report." + key;
            if (key == "annualization_days") {
                std::optional<std::uint64_t> days;
                if (auto read = unsigned_number(path, item, days); !read) return read;
                if (*days > std::numeric_limits<std::uint16_t>::max()) {
                    return fail(path, "expected a whole number from 0 to 65535");
                }
                out.annualization_days = static_cast<std::uint16_t>(*days);
            } else if (key == "risk_free_rate_percent") {
                if (!item.is_number()) return fail(path, "expected a number");
                out.risk_free_percent = item.get<double>();
            } else {
                return fail(path, "not a member of a backtest spec");
            }
        }
        return {};
    }

    std::expected<void, std::string> text(const std::string& path, const Json& value,
                                          std::optional<std::string>& out) {
        if (!value.is_string()) return fail(path, "expected a string");
        out = value.get<std::string>();
        return {};
    }

    std::expected<void, std::string> unsigned_number(const std::string& path, const Json& value,
                                                     std::optional<std::uint64_t>& out) {
        if (!value.is_number_unsigned()) return fail(path, "expected a whole number of at least 0");
        out = value.get<std::uint64_t>();
        return {};
    }

    std::expected<void, std::string> signed_number(const std::string& path, const Json& value,
                                                   std::optional<std::int64_t>& out) {
        const bool fits =
            value.is_number_integer() &&
            (!value.is_number_unsigned() ||
             value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
        if (!fits) return fail(path, "expected a whole number");
        out = value.get<std::int64_t>();
        return {};
    }

    // A time in milliseconds since the epoch, as the canonical spec writes it.
    std::expected<void, std::string> time(const std::string& path, const Json& value,
                                          std::optional<TimeText>& out) {
        std::optional<std::int64_t> ms;
        if (auto read = signed_number(path, value, ms); !read) {
            return fail(path, "expected milliseconds since 1970-01-01 as a whole number");
        }
        TimeText time;
        time.is_epoch = true;
        time.epoch_ms = *ms;
        out = time;
        return {};
    }

    std::expected<void, std::string> decimal(const std::string& path, const Json& value,
                                             std::optional<Decimal>& out) {
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_number_integer()) {
            text = value.dump();
        } else if (value.is_number_float()) {
            // The shortest text of the double is what the writer of the file meant: 0.1, not
            // 0.1000000000000000055.
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>()).ptr;
            text.assign(buffer, end);
        } else {
            return fail(path, "expected a decimal as a string such as \"0.01\"");
        }
        auto parsed = Decimal::parse(text);
        if (!parsed)
            return fail(path, "'" + text + "' is not a decimal number (" + parsed.error() + ")");
        out = *parsed;
        return {};
    }

    std::unexpected<std::string> fail(std::string_view path, std::string_view message) const {
        std::string text = source_ + ": ";
        if (!path.empty()) text += std::string(path) + ": ";
        return std::unexpected(text + std::string(message));
    }

    std::string source_;
};

template <typename T>
void take(std::optional<T>& base, const std::optional<T>& over) {
    if (over) base = over;
}

}  // namespace

std::span<const BacktestOptionInfo> backtest_option_infos() {
    static const auto infos = [] {
        std::vector<BacktestOptionInfo> list;
        for (const OptionEntry& entry : kOptions) list.push_back(entry.info);
        return list;
    }();
    return infos;
}

std::expected<void, std::string> apply_backtest_option(BacktestOptions& options,
                                                       std::string_view name,
                                                       std::string_view value) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.info.name != name) continue;
        auto applied = entry.set(options, value);
        if (!applied) return std::unexpected("--" + std::string(name) + ": " + applied.error());
        return {};
    }
    return std::unexpected("--" + std::string(name) + ": not a backtest option");
}

std::expected<BacktestOptions, std::string> backtest_options_from_json(
    std::string_view text, std::string_view source_name) {
    auto root = json::read_json(text);
    if (!root) return std::unexpected(std::string(source_name) + ": " + root.error());
    BacktestOptions options;
    if (auto read = SpecReader(source_name).read(*root, options); !read) {
        return std::unexpected(read.error());
    }
    return options;
}

BacktestOptions merge_backtest_options(BacktestOptions base, const BacktestOptions& over) {
    for (const auto& [id, value] : over.params) base.params[id] = value;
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
