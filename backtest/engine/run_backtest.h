// The engine's single entry point: one deterministic backtest of a strategy over the bars of a
// snapshot. The run validates the request, fingerprints it, builds the strategy, walks the bars in
// range (fill the working orders, mark the account, call the strategy, turn its intents into
// orders), ends the test and assembles the report.
//
// Failures before the first bar come back as one message and nothing has run. The fingerprint is
// digested on a second thread while the bars are walked; should the digest itself fail (the
// crypto library's message), that message comes back after the run instead. Once the bar loop
// has begun every outcome is a report: completed, canceled (warning "user_canceled") or failed
// (a warning with the strategy's diagnostic code and message); after a cancel or a failure the
// position stays open and is reported as such.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "backtest/report/report.h"
#include "backtest/settings/backtest_spec.h"
#include "market/bar_snapshot.h"
#include "scripts/strategy/inspection.h"
#include "scripts/strategy/order_api.h"
#include "scripts/strategy/prepared_strategy.h"

namespace quillmar {

// The order-event ledger a run may hold. A strategy that keeps sending refused intents would
// otherwise grow it by up to a thousand events a bar until memory runs out; past this size the run
// ends as a strategy failure (warning "strategy.runtime", "strategy order event limit exceeded").
inline constexpr std::size_t kMaxOrderEvents = 1000000;

// One `ctx:log` line and the bar its hook call saw: a bar of the range by its report index, or
// a warm-up bar before the range by its place among them.
struct StrategyLogLine {
    std::uint64_t bar_index = 0;
    std::int64_t time_ms = 0;
    std::string_view text;
    bool warmup = false;  // a bar before the range
};

// What a caller may follow of a run besides its report. The defaults are `run`'s: the strategy's
// `print` writes to standard output and its log lines are dropped.
struct RunObservers {
    ScriptPrint print = ScriptPrint::Shown;
    // Receives the log lines of every hook call that succeeded (`on_start` at bar 0, `on_end` at
    // the last processed bar), in order, on the run's thread. A failed call's lines are lost with
    // the rest of its output.
    std::function<void(const StrategyLogLine&)> log;
    // How limit, stop and exit prices are checked: as given by `run`, finite and positive by
    // the commands over the trader's own bars.
    OrderPrices order_prices = OrderPrices::AsGiven;
    // Set, before the cancel flag, when a time limit rather than the user cancels the run: the
    // report's warning is then "time_limit_reached", not "user_canceled".
    const std::atomic<bool>* time_limit_reached = nullptr;
    // Warn "strategy.unknown_option" once per order function and option key it does not read
    // (off for `run`, whose report stays as it was).
    bool warn_unknown_options = false;
};

// Runs `strategy` over the bars of `snapshot` in [spec.start_ms, spec.end_ms) on the caller's
// thread, with the inspection it was prepared with (no inspection happens here). The spec,
// strategy and snapshot are borrowed for the call; the bars are never copied. `cancel` may be set
// by another thread: it is read at the start of every bar, and bar i is not processed once it is
// set. `processed` receives the number of bars processed after each bar that completed.
// `observers` choose where the strategy's print and log lines go.
std::expected<BacktestReport, std::string> run_backtest(const BacktestSpec& spec,
                                                        const PreparedStrategy& strategy,
                                                        const BarSnapshot& snapshot,
                                                        const std::atomic<bool>& cancel,
                                                        std::atomic<std::uint64_t>& processed,
                                                        const RunObservers& observers = {});

// The same for a source not prepared yet: it is inspected once, silently, with the standard
// limits, then run as above.
std::expected<BacktestReport, std::string> run_backtest(const BacktestSpec& spec,
                                                        std::string_view source,
                                                        const BarSnapshot& snapshot,
                                                        const std::atomic<bool>& cancel,
                                                        std::atomic<std::uint64_t>& processed,
                                                        const RunObservers& observers = {});

}  // namespace quillmar
