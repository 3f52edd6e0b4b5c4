// The settings of one back-test as a user gives them: every field of a BacktestSpec that is not
// fixed by the strategy or the bars, each optional, with its text form (the command line's
// `--name VALUE`) and its JSON form (a spec file, the canonical spec's members). Commands that
// run back-tests (`backtest`, parameter sweeps, the MCP server) read options here and build the
// spec with backtest_setup.h; absent options take the defaults `run` uses.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "backtest/engine/backtest_spec.h"
#include "market/bar_snapshot.h"
#include "market/decimal.h"
#include "market/time_text.h"
#include "scripts/strategy/param_value.h"
#include "scripts/strategy/parameters.h"

namespace quillmar {

struct BacktestOptions {
    std::map<std::string, ParamInput> params;  // by input id
    // From a spec file only: the script's identity, its title and the fill model.
    std::optional<ScriptRef> script;
    std::optional<std::string> strategy_title;
    std::optional<std::string> fill_model;

    std::optional<std::string> venue;
    std::optional<std::string> symbol;
    std::optional<std::uint64_t> timeframe_ms;
    std::optional<TimeText> from;  // start, inclusive
    std::optional<TimeText> to;    // end, exclusive
    std::optional<Decimal> capital;
    std::optional<Decimal> tick_size;
    std::optional<Decimal> lot_size;
    std::optional<Decimal> min_notional;
    std::optional<std::int64_t> fee_bps;
    std::optional<std::int64_t> slippage_bps;
    std::optional<std::int64_t> slippage_ticks;
    std::optional<std::uint16_t> annualization_days;
    std::optional<double> risk_free_percent;
    std::optional<EndPosition> end_position;
    std::optional<std::uint64_t> seed;
    std::optional<SnapshotTimeZone> time_zone;  // of the bars' times without an offset
    std::optional<Decimal> max_leverage;
};

// One option of the text form: its name without the dashes, what its value looks like, and what
// it does, for help texts. `param` is the one that may be given more than once.
struct BacktestOptionInfo {
    std::string_view name;
    std::string_view value_name;
    std::string_view help;
};
std::span<const BacktestOptionInfo> backtest_option_infos();

// Sets the option `name` (as listed above, e.g. "fee-bps") from its text. Fails with a message
// that names the option and says what it accepts.
std::expected<void, std::string> apply_backtest_option(BacktestOptions& options,
                                                       std::string_view name,
                                                       std::string_view value);
// The same for a value that did not come from the command line (an MCP tool's field): the message
// says only what is wrong ("not a whole number"), quoting neither the option nor the value.
std::expected<void, std::string> set_backtest_option(BacktestOptions& options,
                                                     std::string_view name, std::string_view value);

// Options from the JSON of a spec file: an object with any of the canonical spec's members
// ("script", "strategy_title", "params", "venue", "symbol", "timeframe_ms", "start_ms",
// "end_ms", "initial_capital", "execution", "costs", "report", "end_position", "seed",
// "max_leverage"). Decimals are strings (or numbers, read by their shortest text); a parameter is
// {"type": ..., "value": ...} or a plain value typed like a command-line one. Unknown members
// are refused, so a misspelt setting is never silently ignored. `source_name` begins messages.
std::expected<BacktestOptions, std::string> backtest_options_from_json(
    std::string_view text, std::string_view source_name);

// `base` with every option that `over` sets replacing it; parameters merge by id.
BacktestOptions merge_backtest_options(BacktestOptions base, const BacktestOptions& over);

}  // namespace quillmar
