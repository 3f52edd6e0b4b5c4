// The end of a 100000-bar run without the strategy: fingerprint, equity marks, metrics and
// derived series, render model, and the report streamed to standard output. Prints the time of
// each phase and the peak memory to standard error; run it with standard output on /dev/null
// (or under time_command).
//
//   report_bench [bars]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "backtest/engine/equity_curve.h"
#include "backtest/engine/fingerprint.h"
#include "backtest/metrics/metrics.h"
#include "backtest/report/render_model.h"
#include "backtest/report/report_json.h"
#include "backtest/settings/backtest_spec.h"
#include "market/price_grid.h"
#include "market/synthetic_bars.h"

using namespace quillmar;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A strategy-shaped ledger: long one unit for 10 bars out of every 20, one trade per holding.
struct Ledgers {
    std::vector<FillRecord> fills;
    std::vector<TradeRecord> trades;
};

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t bar_count = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 100000;
    const std::string source = "function on_bar(ctx) ctx.plot('close', ctx.close()) end\n";
    BarSnapshot snapshot = generate_synthetic_bars(bar_count);
    BacktestSpec spec = cli_backtest_spec("bench", "Bench", "", snapshot);
    double bars_mib = peak_mib();

    auto start = Clock::now();
    auto identity =
        fingerprint_run(backtest_spec_json(spec), source, snapshot,
                        FingerprintRange{spec.timeframe_ms, spec.start_ms, spec.end_ms});
    if (!identity) {
        std::fprintf(stderr, "%s\n", identity.error().c_str());
        return 1;
    }
    double fingerprint_s = seconds_since(start);

    start = Clock::now();
    EquityCurve curve(spec.initial_capital, snapshot.bars.size());
    PlotSeriesRecorder plots(snapshot.bars.size());
    Ledgers ledgers;
    Decimal cash = spec.initial_capital;
    Decimal entry;
    for (std::size_t i = 0; i < snapshot.bars.size(); ++i) {
        const Bar& bar = snapshot.bars[i];
        Decimal close = bar_price(bar.close);
        bool holding = i % 20 < 10;
        if (i % 20 == 0) entry = close;
        if (i % 20 == 10) {
            TradeRecord trade;
            trade.entry_id = "long";
            trade.quantity = Decimal::from_int(1);
            trade.entry_price = entry;
            trade.exit_price = close;
            trade.realized_pnl = close - entry;
            trade.exit_reason = "signal";
            cash += trade.realized_pnl;
            ledgers.trades.push_back(trade);
        }
        if (i % 10 == 0) {
            FillRecord fill;
            fill.order_id = holding ? "long" : "exit";
            fill.side = holding ? Side::Buy : Side::Sell;
            fill.time_ms = bar.time_ms;
            fill.bar_index = i;
            fill.price = close;
            fill.quantity = Decimal::from_int(1);
            ledgers.fills.push_back(fill);
        }
        curve.mark(bar.time_ms, bar.close,
                   AccountMark{cash, holding ? Decimal::from_int(1) : Decimal{}, entry});
        const PlotPoint point{"close", bar.close, "#4FC3F7", {}};
        plots.record(i, std::span(&point, 1));
    }
    double loop_s = seconds_since(start);

    start = Clock::now();
    BacktestReport report;
    report.fingerprint = identity->fingerprint;
    report.run_id = identity->run_id;
    report.equity = curve.take_points();
    MetricsInput in;
    in.initial_capital = spec.initial_capital;
    in.risk_free_rate_percent = spec.report.risk_free_rate_percent;
    in.annualization_days = spec.report.annualization_days;
    in.bars_in_range = snapshot.bars;
    in.time_zone = snapshot.time_zone;
    in.equity = report.equity;
    in.trades = ledgers.trades;
    in.bars_in_market = curve.bars_in_market();
    in.processed_bars = snapshot.bars.size();
    MetricsResult metrics = compute_metrics(in);
    report.metrics = metrics.metrics;
    report.benchmark = std::move(metrics.benchmark);
    report.monthly_returns = std::move(metrics.monthly_returns);
    report.drawdown_episodes = std::move(metrics.drawdown_episodes);
    report.render = build_render_model(plots, ledgers.fills, identity->revision_sequence);
    report.fills = std::move(ledgers.fills);
    report.trades = std::move(ledgers.trades);
    report.processed_bars = snapshot.bars.size();
    double metrics_s = seconds_since(start);

    start = Clock::now();
    bool printed = print_report(stdout, report);
    double print_s = seconds_since(start);

    std::fprintf(stderr,
                 "report_bench: %zu bars; fingerprint %.3f s, marks and plots %.3f s, metrics and "
                 "render model %.3f s, report written %.3f s; peak memory %.1f MiB after the bars "
                 "were generated, %.1f MiB at the end\n",
                 snapshot.bars.size(), fingerprint_s, loop_s, metrics_s, print_s, bars_mib,
                 peak_mib());
    return printed ? 0 : 1;
}
