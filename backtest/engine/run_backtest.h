// The engine's single entry point: one deterministic backtest of a strategy over the bars of a
// snapshot. The run validates the request, fingerprints it, builds the strategy, walks the bars in
// range (fill the working orders, mark the account, call the strategy, turn its intents into
// orders), ends the test and assembles the report.
//
// Failures before the first bar come back as one message and nothing has run. Once the bar loop
// has begun every outcome is a report: completed, canceled (warning "user_canceled") or failed
// (a warning with the strategy's diagnostic code and message); after a cancel or a failure the
// position stays open and is reported as such.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "backtest/engine/backtest_spec.h"
#include "backtest/report/report.h"
#include "market/bar_snapshot.h"

namespace quillmar {

// The order-event ledger a run may hold. A strategy that keeps sending refused intents would
// otherwise grow it by up to a thousand events a bar until memory runs out; past this size the run
// ends as a strategy failure (warning "strategy.runtime", "strategy order event limit exceeded").
inline constexpr std::size_t kMaxOrderEvents = 1000000;

// Runs `source` over the bars of `snapshot` in [spec.start_ms, spec.end_ms) on the caller's
// thread. The spec, source and snapshot are borrowed for the call; the bars are never copied.
// `cancel` may be set by another thread: it is read at the start of every bar, and bar i is not
// processed once it is set. `processed` receives the number of bars processed after each bar
// that completed.
std::expected<BacktestReport, std::string> run_backtest(const BacktestSpec& spec,
                                                        std::string_view source,
                                                        const BarSnapshot& snapshot,
                                                        const std::atomic<bool>& cancel,
                                                        std::atomic<std::uint64_t>& processed);

}  // namespace quillmar
