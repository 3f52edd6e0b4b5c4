/*
 * Pins the JSON layout of a report from two sides. A small report with mostly empty ledgers is
 * compared with a complete expected text, both through the in-memory writer and through a real
 * stream. The same report is then given fills, trades and an open position and checked piece by
 * piece, so the members that are null or empty in the full text are also seen with values.
 */
#include "backtest/report/report_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

namespace quillmar {
namespace {

Decimal dec(std::string_view text) {
    return Decimal::parse(text).value();
}

// A canceled one-bar run without trades: one rejected order, two warnings, flat at the end.
BacktestReport small_report() {
    // Belongs to kSmallReport: each value set here appears there, and a member left alone appears
    // there with its default, which is a zero, a null or an empty list. Change the two together.
    BacktestReport r;
    r.fingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    r.run_id = "bt_0123456789abcdef0123";
    r.status = RunStatus::Canceled;
    r.metrics.initial_capital = dec("1000");
    r.metrics.ending_equity = dec("1050");
    r.metrics.net_profit = dec("50");
    r.metrics.return_percent = 5.0;
    r.metrics.max_drawdown = dec("0.00000001");
    // The percentages probe the number format. 0.00001 is still written in plain digits, while the
    // smaller -2.5e-6, 1e-7 and 1e-9 get an exponent, without padding zeros. At the other end,
    // 1e16 becomes 1e+16.
    r.metrics.max_drawdown_percent = 0.00001;
    // Durations are signed, and the writer passes a negative one through unchanged.
    r.metrics.max_drawdown_duration_ms = -60000;
    r.metrics.exposure_percent = 1e16;
    r.metrics.sharpe_ratio = std::numeric_limits<double>::infinity();  // unguarded: still null

    // Entry id, side, kind, price and quantity stay unset. The writer keeps their keys and writes
    // null, so an order has the same members whatever its status.
    OrderEvent rejected;
    rejected.order_id = "long";
    rejected.time_ms = 60000;
    rejected.bar_index = 1;
    rejected.status = OrderStatus::Rejected;
    rejected.reason = "pyramiding limit reached";
    r.orders.push_back(rejected);

    EquityPoint point;
    point.time_ms = 60000;
    point.equity = dec("1050");
    point.cash = dec("1050");
    point.drawdown = dec("0.00000001");
    point.drawdown_percent = 0.0000001;
    // Decimals are written as strings with eight places, so this becomes "-0.50000000", while the
    // plain doubles around it stay JSON numbers.
    point.position_size = dec("-0.5");
    r.equity.push_back(point);
    r.benchmark.push_back(BenchmarkPoint{60000, dec("1000"), 0.0});
    r.monthly_returns.push_back(MonthlyReturn{1970, 1, -2.5e-6});
    r.drawdown_episodes.push_back(
        DrawdownEpisode{0, 60000, std::nullopt, dec("0.00000001"), 1e-9, 60000});
    // A warning without a bar index loses the key altogether, unlike an order's empty members.
    // With an index, as in the next warning, the key comes last, after the message.
    r.warnings.push_back(
        EngineWarning{std::nullopt, "warmup.insufficient",
                      "strategy requests 3 warmup bars, but only 1 are available"});
    r.warnings.push_back(EngineWarning{1, "user_canceled", "backtest canceled by user"});
    // Must come out with all its digits, 81985529216486895, which a detour through a double would
    // not keep.
    r.render.revision.sequence = 0x0123456789abcdefull;
    r.processed_bars = 1;
    return r;
}

// The raw string starts right at the brace and ends with a line feed after the last one. That line
// feed belongs to the printed form, not to the document itself.
const char* const kSmallReport = R"({
  "run_id": "bt_0123456789abcdef0123",
  "fingerprint": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "status": "canceled",
  "metrics": {
    "initial_capital": "1000.00000000",
    "ending_equity": "1050.00000000",
    "net_profit": "50.00000000",
    "return_percent": 5.0,
    "annual_return_percent": null,
    "max_drawdown": "0.00000001",
    "max_drawdown_percent": 0.00001,
    "max_drawdown_duration_ms": -60000,
    "max_drawdown_recovery_ms": null,
    "gross_profit": "0.00000000",
    "gross_loss": "0.00000000",
    "profit_factor": null,
    "win_rate": null,
    "trade_count": 0,
    "winning_trades": 0,
    "losing_trades": 0,
    "breakeven_trades": 0,
    "average_win": "0.00000000",
    "average_loss": "0.00000000",
    "payoff_ratio": null,
    "expectancy": "0.00000000",
    "average_r_multiple": null,
    "max_consecutive_wins": 0,
    "max_consecutive_losses": 0,
    "sharpe_ratio": null,
    "sortino_ratio": null,
    "fees": "0.00000000",
    "slippage_cost": "0.00000000",
    "exposure_percent": 1e+16,
    "realized_pnl": "0.00000000",
    "unrealized_pnl": "0.00000000"
  },
  "orders": [
    {
      "order_id": "long",
      "entry_id": null,
      "time_ms": 60000,
      "bar_index": 1,
      "status": "rejected",
      "side": null,
      "kind": null,
      "price": null,
      "quantity": null,
      "reason": "pyramiding limit reached"
    }
  ],
  "fills": [],
  "trades": [],
  "equity": [
    {
      "time_ms": 60000,
      "equity": "1050.00000000",
      "cash": "1050.00000000",
      "drawdown": "0.00000001",
      "drawdown_percent": 1e-7,
      "position_size": "-0.50000000"
    }
  ],
  "benchmark": [
    {
      "time_ms": 60000,
      "equity": "1000.00000000",
      "return_percent": 0.0
    }
  ],
  "monthly_returns": [
    {
      "year": 1970,
      "month": 1,
      "return_percent": -2.5e-6
    }
  ],
  "drawdown_episodes": [
    {
      "peak_time_ms": 0,
      "trough_time_ms": 60000,
      "recovery_time_ms": null,
      "drawdown": "0.00000001",
      "drawdown_percent": 1e-9,
      "duration_ms": 60000
    }
  ],
  "open_position": null,
  "warnings": [
    {
      "code": "warmup.insufficient",
      "message": "strategy requests 3 warmup bars, but only 1 are available"
    },
    {
      "code": "user_canceled",
      "message": "backtest canceled by user",
      "bar_index": 1
    }
  ],
  "render": {
    "revision": {
      "sequence": 81985529216486895,
      "trigger": "manual",
      "is_realtime": false,
      "last_bar_time_ms": null
    },
    "series": [],
    "hlines": [],
    "fills": [],
    "lines": [],
    "boxes": [],
    "labels": [],
    "tables": [],
    "logs": []
  },
  "processed_bars": 1
}
)";

TEST(ReportJson, WritesTheWholeDocumentInItsFixedLayout) {
    json::Writer out;
    write_report(out, small_report());
    // write_report ends at the closing brace, so the line feed is added here to match the expected
    // text.
    EXPECT_EQ(out.text() + "\n", kSmallReport);
}

TEST(ReportJson, WritesFilledLedgersAndTheOpenPosition) {
    // Starts from the small report, so only the members that are empty there need to be set.
    BacktestReport r = small_report();
    FillRecord fill;
    fill.order_id = "long";
    fill.entry_id = "long";
    fill.time_ms = 120000;
    fill.bar_index = 2;
    fill.side = Side::Sell;
    fill.price = dec("109.89");
    fill.quantity = dec("3");
    fill.fee = dec("0.1");
    fill.slippage_cost = dec("0.33");
    r.fills = {fill};
    TradeRecord trade;
    trade.entry_id = "long";
    trade.entry_time_ms = 60000;
    trade.exit_time_ms = 120000;
    trade.side = Side::Buy;
    trade.quantity = dec("3");
    trade.entry_price = dec("100");
    trade.exit_price = dec("109.89");
    // The amounts fit together: (109.89 - 100) * 3 = 29.67, less the fee of 0.1, is 29.57. Divided
    // by the initial risk of 15 that gives an R multiple of about 1.97.
    trade.realized_pnl = dec("29.57");
    trade.fees = dec("0.1");
    trade.mae = dec("-1.5");
    trade.mfe = dec("30");
    trade.initial_risk = dec("15");
    trade.r_multiple = 29.57 / 15.0;
    trade.exit_reason = "end_of_test";
    // Two equal trades, of which the second then loses its risk and R multiple. One report so
    // shows both members as values and as nulls.
    r.trades = {trade, trade};
    r.trades[1].initial_risk.reset();
    r.trades[1].r_multiple.reset();
    // The order is still the rejected one; filling its optionals turns the five nulls of the small
    // report into values.
    r.orders[0].side = Side::Buy;
    r.orders[0].kind = OrderKind::Limit;
    r.orders[0].price = dec("99.5");
    r.orders[0].quantity = dec("3");
    r.orders[0].entry_id = "long";
    r.open_position = OpenPosition{Side::Sell, dec("2"), dec("100"), dec("90"), dec("20")};

    json::Writer out;
    write_report(out, r);
    const std::string& text = out.text();
    auto contains = [&](const std::string& piece) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    };
    // The pieces start with their indentation and span several lines, so they check nesting and
    // member order as well as values. "entry_id" alone would also match a fill or a trade; the
    // lines after it tie this piece to the order.
    contains(R"(      "entry_id": "long",
      "time_ms": 60000,
      "bar_index": 1,
      "status": "rejected",
      "side": "buy",
      "kind": "limit",
      "price": "99.50000000",
      "quantity": "3.00000000",)");
    contains(R"(  "fills": [
    {
      "order_id": "long",
      "entry_id": "long",
      "time_ms": 120000,
      "bar_index": 2,
      "side": "sell",
      "price": "109.89000000",
      "quantity": "3.00000000",
      "fee": "0.10000000",
      "slippage_cost": "0.33000000"
    }
  ],)");
    // The quotient has no short decimal form, so the expected text comes from the writer's own
    // number formatter, fed with the same division as the trade. This checks where the value goes,
    // not how its digits are chosen.
    contains(R"(      "entry_id": "long",
      "entry_time_ms": 60000,
      "exit_time_ms": 120000,
      "side": "buy",
      "quantity": "3.00000000",
      "entry_price": "100.00000000",
      "exit_price": "109.89000000",
      "realized_pnl": "29.57000000",
      "fees": "0.10000000",
      "mae": "-1.50000000",
      "mfe": "30.00000000",
      "initial_risk": "15.00000000",
      "r_multiple": )" +
             json::format_double(29.57 / 15.0) + R"(,
      "exit_reason": "end_of_test")");
    contains(R"(      "initial_risk": null,
      "r_multiple": null,)");
    contains(R"(  "open_position": {
    "side": "sell",
    "quantity": "2.00000000",
    "average_price": "100.00000000",
    "mark_price": "90.00000000",
    "unrealized_pnl": "20.00000000"
  },)");
}

TEST(ReportJson, PrintsToAStreamWithAFinalLineFeed) {
    // The temporary file is open for both writing and reading and is removed when it is closed.
    // Without a file the test has to stop, as the calls below would get a null stream.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(print_report(file, small_report()));
    // C requires a reposition between writing and reading on the same stream. It also moves back
    // to the start, where the report begins.
    std::rewind(file);
    std::string printed;
    char block[4096];
    // fread returns 0 at the end of the file and also on an error. Either way the loop ends, and a
    // text cut short fails the comparison below.
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
        printed.append(block, n);
    // print_report leaves the stream open, so closing it is up to the caller.
    std::fclose(file);
    EXPECT_EQ(printed, kSmallReport);
}

}  // namespace
}  // namespace quillmar
