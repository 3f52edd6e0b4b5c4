// A small report that uses every member of the layout: each ledger, both kinds of optional value,
// an open position, every render primitive, and texts a page must escape.
#pragma once

#include <limits>
#include <string_view>

#include "backtest/report/report.h"

namespace quillmar::testing {

// Unwraps without a check, so the text must be a valid decimal. It is inline because the header
// may be included by several source files.
inline Decimal dec(std::string_view text) {
    return Decimal::parse(text).value();
}

// Two one-minute bars from 2024-01-31 23:59 UTC (the second in February), one long trade.
inline BacktestReport full_report() {
    // The reader tests edit the JSON of this report by searching for exact pieces of text, often
    // the first match. After changing a value here, check that their search texts still exist and
    // still hit the intended record.
    BacktestReport r;
    r.fingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The part after "bt_" is the first 20 digits of the fingerprint. The reader refuses a run id
    // that does not match, so change both together.
    r.run_id = "bt_0123456789abcdef0123";
    r.status = RunStatus::Failed;
    ReportMetrics& m = r.metrics;
    m.initial_capital = dec("10000");
    m.ending_equity = dec("10012.5");
    m.net_profit = dec("12.5");
    m.return_percent = 0.125;
    m.max_drawdown = dec("3.25");
    m.max_drawdown_percent = 0.0325;
    m.max_drawdown_duration_ms = 60000;
    m.max_drawdown_recovery_ms = 60000;
    m.gross_profit = dec("12.5");
    // There is no loss to divide by, so the factor is empty and not zero or infinite.
    m.profit_factor = std::nullopt;
    m.win_rate = 100.0;
    m.trade_count = 1;
    m.winning_trades = 1;
    m.average_win = dec("12.5");
    m.expectancy = dec("12.5");
    m.average_r_multiple = 1.25;
    m.max_consecutive_wins = 1;
    // JSON has no NaN. The optional is set, but its number cannot be written as one.
    m.sharpe_ratio = std::numeric_limits<double>::quiet_NaN();
    m.fees = dec("0.1");
    m.exposure_percent = 50.0;
    m.realized_pnl = dec("12.5");
    // One unit in the eighth decimal place, and negative: the smallest step the decimals can hold.
    m.unrealized_pnl = dec("-0.00000001");

    // One minute later is 2024-02-01 00:00 UTC, so two bars are enough for two monthly returns.
    const std::int64_t t0 = 1706745540000;  // 2024-01-31 23:59 UTC
    const std::int64_t t1 = t0 + 60000;
    OrderEvent accepted{"long.1",  std::nullopt,     t0,           0,        OrderStatus::Accepted,
                        Side::Buy, OrderKind::Limit, dec("100.5"), dec("1"), ""};
    // The four empty optionals are side, kind, price and quantity. Its order id differs from its
    // entry id, while the accepted order has no entry id.
    OrderEvent rejected{"x",
                        std::string("long.1"),
                        t1,
                        1,
                        OrderStatus::Rejected,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        "no </script> here"};
    r.orders = {accepted, rejected};
    r.fills = {FillRecord{"long.1", std::nullopt, t0, 0, Side::Buy, dec("100.5"), dec("1"),
                          dec("0.05"), dec("0")},
               FillRecord{"close.long.1", std::string("long.1"), t1, 1, Side::Sell, dec("113"),
                          dec("1"), dec("0.05"), dec("0.01")}};
    // The numbers agree with the fills: (113 - 100.5) * 1 = 12.5 profit, 0.05 + 0.05 = 0.1 fees,
    // and 12.5 / 10 of initial risk = 1.25.
    r.trades = {TradeRecord{"long.1", t0, t1, Side::Buy, dec("1"), dec("100.5"), dec("113"),
                            dec("12.5"), dec("0.1"), dec("3.25"), dec("14"), dec("10"), 1.25,
                            "close & <exit>"}};
    // After the entry, cash is 10000 - 100.5 - 0.05 = 9899.45. The drawdown of 3.25 from 10000 is
    // 0.0325 percent.
    r.equity = {EquityPoint{t0, dec("9996.75"), dec("9899.45"), dec("3.25"), 0.0325, dec("1")},
                EquityPoint{t1, dec("10012.5"), dec("10012.5"), dec("0"), 0.0, dec("0")}};
    r.benchmark = {BenchmarkPoint{t0, dec("10000"), 0.0}, BenchmarkPoint{t1, dec("10100"), 1.0}};
    r.monthly_returns = {MonthlyReturn{2024, 1, -0.0325}, MonthlyReturn{2024, 2, 0.1575}};
    r.drawdown_episodes = {DrawdownEpisode{t0, t0, std::nullopt, dec("3.25"), 0.0325, 60000}};
    // A short of 2 at 100, marked at 90, gains (100 - 90) * 2 = 20. It is here to fill the member;
    // the curve above ends flat.
    r.open_position = OpenPosition{Side::Sell, dec("2"), dec("100"), dec("90"), dec("20")};
    // One warning without a bar index and one with it. U+2028 counts as a line end in older
    // JavaScript, and the tags would close a script block if a page copied them unescaped.
    r.warnings = {EngineWarning{std::nullopt, "warmup.insufficient", "needs 3 bars"},
                  EngineWarning{1, "strategy.runtime", "boom \u2028 </script><b>x</b>"}};

    RenderModel& render = r.render;
    // The sequence lies above 2^53, so passing it through a double would change its last digits.
    render.revision = DataRevision{0x0123456789abcdefull, DataTrigger::Manual, false, std::nullopt};
    SeriesPrimitive fast;
    fast.id = fast.title = "fast";
    fast.target = RenderTarget{RenderTarget::Kind::Main, ""};
    fast.values = {std::nullopt, 101.5};
    fast.color = "#4FC3F7";
    SeriesPrimitive osc;
    osc.id = osc.title = "osc";
    osc.target = RenderTarget{RenderTarget::Kind::Subplot, "strategy"};
    osc.values = {0.5, -0.25};
    // Colors are free text as well, so a page must not paste one into a style block as it is.
    osc.color = "red;</style>";
    osc.colors = {"#fff", "#000"};
    osc.kind = SeriesKind::Histogram;
    osc.style = LineStyle::Dotted;
    osc.visible = false;
    render.series = {fast, osc};
    HLinePrimitive level;
    level.id = "level";
    level.value = 100.0;
    // This line has a start but no end; its copy below has an end but no start.
    level.start_time_ms = 1.5;
    level.target = RenderTarget{RenderTarget::Kind::Primary, ""};
    level.scale = SeriesScale::Price;
    HLinePrimitive open_ended = level;
    open_ended.id = "open";
    open_ended.start_time_ms.reset();
    open_ended.end_time_ms = 2.0;
    render.hlines = {level, open_ended};
    FillPrimitive band;
    band.id = "band";
    band.upper = {1.0, std::nullopt};
    band.lower = {0.0, 0.5};
    render.fills = {band};
    render.lines = {LinePrimitive{"line", 1, 2, 3, 4, "#123", 2.5f, LineStyle::Dashed, {}, true}};
    render.boxes = {BoxPrimitive{"box", 1, 2, 3, 4, "#fff", "#000", "text", {}, false}};
    // Has the form build_render_model gives a buy: "engine.fill." plus the order id, and the
    // quantity with eight decimals.
    render.labels = {LabelPrimitive{
        "engine.fill.long.1", double(t0), 100.5, "buy 1.00000000", "below", "#26A69A", {}, true}};
    render.tables = {TablePrimitive{"table", "top_right", {TableRow{"k", "v", "#111"}}, {}, true}};
    render.logs = {"a log line"};
    r.processed_bars = 2;
    return r;
}

}  // namespace quillmar::testing
