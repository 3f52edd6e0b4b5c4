// run_backtest alone over 100000 synthetic bars with a strategy that does nothing: the engine's
// own cost per bar (book, fills, marks, hook calls, report assembly), without reading the script
// file, generating the bars or printing the report.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "backtest/engine/run_backtest.h"
#include "backtest/settings/backtest_spec.h"
#include "market/synthetic_bars.h"

namespace {

constexpr std::string_view kIdleStrategy = R"lua(
function manifest()
  strategy{ id = "bench.idle", title = "Idle", history = 1 }
end

function on_bar(ctx)
end
)lua";

constexpr std::size_t kBars = 100000;

void run_backtest_idle(benchmark::State& state) {
    const quillmar::BarSnapshot snapshot = quillmar::generate_synthetic_bars(kBars);
    const quillmar::BacktestSpec spec =
        quillmar::cli_backtest_spec("bench.idle", "Idle", "", snapshot);
    const std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> processed{0};
    for (auto _ : state) {
        auto report = quillmar::run_backtest(spec, kIdleStrategy, snapshot, cancel, processed);
        if (!report) {
            state.SkipWithError(report.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(report->processed_bars);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBars));
    state.counters["bars"] = static_cast<double>(kBars);
}

}  // namespace

BENCHMARK(run_backtest_idle)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
