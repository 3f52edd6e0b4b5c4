// BacktestSpec: the complete request for one backtest (script, parameters, market and range,
// capital, execution, costs, report settings, end-of-run policy), its canonical JSON form, which
// enters the run fingerprint, and its validation against the script source and the bars.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "market/bar_snapshot.h"
#include "market/decimal.h"
#include "scripts/strategy/param_value.h"

namespace quillmar {

struct ScriptRef {
    std::string id;  // must equal the manifest id
    std::optional<std::string> version;
    std::string source_hash;  // lower-case hex SHA-256 of the source; empty skips the check
};

enum class IntrabarPolicy { WorstCase };

struct ExecutionSettings {
    Decimal tick_size = Decimal::from_units(1000000);  // 0.01
    Decimal lot_size = Decimal::from_units(1000000);   // 0.01
    Decimal minimum_notional;                          // smallest order value, quote currency
    IntrabarPolicy intrabar = IntrabarPolicy::WorstCase;
    std::string fill_model = "full_fill_bar_v1";
};

struct CostSettings {
    std::int64_t fee_bps = 0;       // of fill notional
    std::int64_t slippage_bps = 0;  // of price
    std::int64_t slippage_ticks = 0;
};

struct ReportSettings {
    std::uint16_t annualization_days = 365;  // periods per year
    double risk_free_rate_percent = 0.0;     // annual
};

enum class EndPosition { LiquidateAtClose = 0, MarkToMarket = 1 };

struct BacktestSpec {
    ScriptRef script;
    std::string strategy_title;
    std::map<std::string, ParamValue> params;  // by input id, byte order
    std::string venue;
    std::string symbol;
    std::uint64_t timeframe_ms = 0;
    std::int64_t start_ms = 0;  // inclusive
    std::int64_t end_ms = 0;    // exclusive
    Decimal initial_capital;
    ExecutionSettings execution;
    CostSettings costs;
    ReportSettings report;
    EndPosition end_position = EndPosition::LiquidateAtClose;
    std::uint64_t seed = 0;  // reserved: enters the fingerprint, read by nothing else
    // A fill that grows the position may not take its notional above this many times the equity
    // at the fill; such a fill is rejected ("insufficient buying power"). Absent: no limit, and
    // the canonical JSON has no member for it.
    std::optional<Decimal> max_leverage;
};

// The spec `run` back-tests with: the script's identity and hash, no parameters, the snapshot's
// market and full time range, capital 10000, lot size 0.000001, minimum notional 5, the
// snapshot's tick size (0 when not finite), no costs, 365-day annualisation, liquidation at the
// close.
BacktestSpec cli_backtest_spec(std::string_view script_id, std::string_view strategy_title,
                               std::string_view source_hash, const BarSnapshot& snapshot);

// The canonical compact JSON of `spec`: fixed member order, no white space, decimals as their
// eight-digit strings, doubles in the shortest round-trip form (0.0, 1e+16, null when not
// finite); "max_leverage" is the last member, only when set. Fingerprint input only.
std::string backtest_spec_json(const BacktestSpec& spec);

// Checks `spec` against the script source and the bars of its range; the first failing check's
// message, or nothing when the run may start.
std::expected<void, std::string> validate_backtest(const BacktestSpec& spec,
                                                   std::string_view source,
                                                   const BarSnapshot& snapshot);

}  // namespace quillmar
