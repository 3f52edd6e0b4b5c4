// Writing a report alone: the number form of one double, and a report shaped like the indicator
// benchmark's (an equity point and a benchmark point per bar, eight plot series of a value per
// bar, the first values absent) to /dev/null: of 100000 bars pretty, compact and gzip-compressed,
// and of 1000000 bars pretty. Bytes per second are those of the JSON text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "backtest/report/report.h"
#include "backtest/report/report_json.h"
#include "common/json/json_writer.h"

namespace {

using namespace quillmar;

// Values with the full digits of an indicator's, from a fixed recurrence.
double indicator_value(std::size_t i, std::size_t series) {
    const double x = static_cast<double>(i % 9973) / 9973.0;
    return 20.0 + 60.0 * x * x + static_cast<double>(series) / 7.0;
}

BacktestReport indicator_report(std::size_t bars) {
    BacktestReport report;
    report.run_id = "bt_00000000000000000000";
    report.fingerprint = std::string(64, '0');
    const Decimal capital = Decimal::from_int(10000);
    for (std::size_t i = 0; i < bars; ++i) {
        const auto time_ms = static_cast<std::int64_t>(1700000000000 + 60000 * i);
        const Decimal equity = capital + Decimal::from_units(static_cast<Decimal::Units>(i % 977));
        report.equity.push_back({time_ms, equity, equity, Decimal{}, 0.0, Decimal{}});
        report.benchmark.push_back({time_ms, equity, indicator_value(i, 9) - 50.0});
    }
    for (std::size_t s = 0; s < 8; ++s) {
        SeriesPrimitive series;
        series.id = "series_" + std::to_string(s);
        series.title = series.id;
        series.color = "#4FC3F7";
        for (std::size_t i = 0; i < bars; ++i) {
            series.values.push_back(i < 33 ? std::nullopt : std::optional(indicator_value(i, s)));
        }
        report.render.series.push_back(std::move(series));
    }
    report.processed_bars = bars;
    return report;
}

void format_double(benchmark::State& state) {
    char text[json::kNumberTextBytes];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::format_double_to(text, indicator_value(i++, 0)));
    }
}
BENCHMARK(format_double);

// Arguments: bars, 1 for the compact layout, 1 for gzip.
void write_report(benchmark::State& state) {
    const BacktestReport report = indicator_report(static_cast<std::size_t>(state.range(0)));
    const json::Layout layout = state.range(1) == 1 ? json::Layout::Compact : json::Layout::Pretty;
    const bool gzip = state.range(2) == 1;
    std::FILE* sink = std::fopen("/dev/null", "wb");
    std::int64_t bytes = 0;
    {
        json::Writer measure(layout);
        write_report(measure, report);
        bytes = static_cast<std::int64_t>(measure.text().size());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(print_report_file(sink, report, layout, gzip));
    }
    std::fclose(sink);
    state.SetBytesProcessed(bytes * state.iterations());
}
BENCHMARK(write_report)
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({100000, 0, 1})
    ->Args({1000000, 0, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
