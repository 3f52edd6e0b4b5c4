/*
 * Checks the figures computed from a run's trades and equity curve against values worked out by
 * hand. Small builders turn decimal texts into trades and curve points, which are handed over as
 * one input. The tests take the trade statistics first, then drawdowns and returns, costs and
 * exposure, and last the risk ratios, both on given returns and through the curve. Much of the
 * care goes to the edges: no trades, no losses, zero capital, rounding and overflow.
 */
#include "backtest/metrics/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillmar {
namespace {

// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kMinute = 60000;

// The text must parse, since the result is unwrapped without a check.
Decimal dec(std::string_view text) {
    return Decimal::parse(text).value();
}

// Cash is set equal to equity, as for an account without a position.
EquityPoint point(std::int64_t time_ms, std::string_view equity) {
    EquityPoint p;
    p.time_ms = time_ms;
    p.equity = dec(equity);
    p.cash = p.equity;
    return p;
}

// The R multiple stays absent unless given, which keeps the trade out of the average of R
// multiples.
TradeRecord trade(std::string_view pnl, std::optional<double> r_multiple = std::nullopt) {
    TradeRecord t;
    t.entry_id = "long";
    t.realized_pnl = dec(pnl);
    t.r_multiple = r_multiple;
    return t;
}

// Curve and trades are held as spans, not copies, so the vectors behind them must live until the
// metrics are computed. The number of processed bars follows the curve and is 0 without one.
MetricsInput input_with(Decimal initial, std::span<const EquityPoint> curve,
                        std::span<const TradeRecord> trades) {
    MetricsInput in;
    in.initial_capital = initial;
    in.equity = curve;
    in.trades = trades;
    in.processed_bars = curve.size();
    return in;
}

TEST(TradeStatistics, MixedTradesGiveTheHandWorkedFigures) {
    // Win, breakeven, win, loss, loss, win.
    const std::vector<TradeRecord> trades = {trade("10", 2.0),  trade("0"),  trade("5", 1.0),
                                             trade("-3", -1.0), trade("-4"), trade("2", 0.5)};
    // Wins add up to 10 + 5 + 2 = 17 and losses to -3 - 4 = -7, which leaves 10 over six trades.
    ReportMetrics m = compute_metrics(input_with(dec("1000"), {}, trades)).metrics;

    EXPECT_EQ(m.trade_count, 6u);
    EXPECT_EQ(m.winning_trades, 3u);
    EXPECT_EQ(m.losing_trades, 2u);
    EXPECT_EQ(m.breakeven_trades, 1u);
    EXPECT_EQ(m.gross_profit.to_string(), "17.00000000");
    EXPECT_EQ(m.gross_loss.to_string(), "-7.00000000");
    EXPECT_EQ(m.profit_factor, 17.0 / 7.0);
    // Three wins of six: the breakeven trade counts in the divisor.
    EXPECT_EQ(m.win_rate, 50.0);
    EXPECT_EQ(m.average_win.to_string(), "5.66666666");  // 17 / 3, truncated
    EXPECT_EQ(m.average_loss.to_string(), "-3.50000000");
    // Worked from the averages after their truncation to eight decimals; 17 / 3 in full precision
    // would give a slightly different double.
    EXPECT_EQ(m.payoff_ratio, 5.66666666 / 3.5);
    EXPECT_EQ(m.realized_pnl.to_string(), "10.00000000");
    // 10 / 6 is 1.666..., cut off after eight decimals, not rounded up to ...67.
    EXPECT_EQ(m.expectancy.to_string(), "1.66666666");
    // Divided by the four trades that carry an R multiple, not by all six: 2.5 / 4 = 0.625.
    EXPECT_EQ(m.average_r_multiple, (2.0 + 1.0 + -1.0 + 0.5) / 4.0);
    // The breakeven trade ends the first win streak; the two losses are the longest loss streak.
    EXPECT_EQ(m.max_consecutive_wins, 1u);
    EXPECT_EQ(m.max_consecutive_losses, 2u);
}

TEST(TradeStatistics, WithoutTradesRatiosAreAbsentAndSumsZero) {
    ReportMetrics m = compute_metrics(input_with(dec("1000"), {}, {})).metrics;
    EXPECT_EQ(m.trade_count, 0u);
    EXPECT_EQ(m.breakeven_trades, 0u);
    for (Decimal d : {m.gross_profit, m.gross_loss, m.average_win, m.average_loss, m.expectancy,
                      m.realized_pnl})
        EXPECT_EQ(d.to_string(), "0.00000000");
    // Ratios with nothing to divide by are absent instead of 0, which would read as a real result.
    EXPECT_FALSE(m.profit_factor);
    EXPECT_FALSE(m.win_rate);
    EXPECT_FALSE(m.payoff_ratio);
    EXPECT_FALSE(m.average_r_multiple);
    EXPECT_EQ(m.max_consecutive_wins, 0u);
    EXPECT_EQ(m.max_consecutive_losses, 0u);
}

TEST(TradeStatistics, OneSidedTradeListsGuardTheirRatios) {
    // Amounts of 3 and 4 of the smallest decimal units, so that halving their sum of 7 has to show
    // the rounding.
    const std::vector<TradeRecord> losers = {trade("-0.00000003"), trade("-0.00000004")};
    ReportMetrics l = compute_metrics(input_with(dec("1000"), {}, losers)).metrics;
    // Without winners the numerator is 0 and the divisor is not, so these ratios exist and are 0.
    EXPECT_EQ(l.payoff_ratio, 0.0);
    EXPECT_EQ(l.profit_factor, 0.0);
    EXPECT_EQ(l.win_rate, 0.0);
    EXPECT_EQ(l.average_loss.to_string(), "-0.00000003");  // -7 units / 2, toward zero
    EXPECT_EQ(l.expectancy.to_string(), "-0.00000003");
    EXPECT_EQ(l.max_consecutive_losses, 2u);

    const std::vector<TradeRecord> winners = {trade("1"), trade("2")};
    ReportMetrics w = compute_metrics(input_with(dec("1000"), {}, winners)).metrics;
    // Without losers the divisor would be 0, so both ratios are absent, while the win rate still
    // has its two trades to divide by.
    EXPECT_FALSE(w.profit_factor);
    EXPECT_FALSE(w.payoff_ratio);
    EXPECT_EQ(w.win_rate, 100.0);
    EXPECT_EQ(w.max_consecutive_wins, 2u);
}

TEST(TradeStatistics, DecimalSumsSaturate) {
    Decimal huge = Decimal::max();
    std::vector<TradeRecord> trades = {trade("1"), trade("1")};
    // The next trade adds 1 to the largest decimal there is. Both sums must stay at that maximum
    // and not wrap or fail.
    trades[0].realized_pnl = huge;
    ReportMetrics m = compute_metrics(input_with(dec("1000"), {}, trades)).metrics;
    EXPECT_EQ(m.gross_profit, huge);
    EXPECT_EQ(m.realized_pnl, huge);
}

TEST(TradeStatistics, RMultipleSumStartsFromNegativeZero) {
    // In floating point 0.0 + -0.0 gives 0.0, while -0.0 + -0.0 keeps the sign. A sum that started
    // from plain zero would lose it.
    const std::vector<TradeRecord> trades = {trade("1", -0.0)};
    ReportMetrics m = compute_metrics(input_with(dec("1000"), {}, trades)).metrics;
    ASSERT_TRUE(m.average_r_multiple);
    // Equality holds for both zeros, so the sign bit is tested separately.
    EXPECT_EQ(*m.average_r_multiple, 0.0);
    EXPECT_TRUE(std::signbit(*m.average_r_multiple));
}

// Initial 1000, one day between points: a dip regained exactly at 1100, then a deeper dip with
// two equal lows that is never regained.
std::vector<EquityPoint> two_episode_curve() {
    const char* equities[] = {"1000", "1100", "990", "1045", "1100", "1200", "900", "900", "1100"};
    std::vector<EquityPoint> curve;
    // The bound must match the nine values above. Index 8 is the last, so the curve spans eight
    // days.
    for (std::int64_t i = 0; i < 9; ++i) curve.push_back(point(i * kDay, equities[i]));
    return curve;
}

TEST(CapitalAndDrawdown, FollowTheCurve) {
    // Kept in a variable because the input refers to the points and does not own them.
    const auto curve = two_episode_curve();
    MetricsResult r = compute_metrics(input_with(dec("1000"), curve, {}));
    const ReportMetrics& m = r.metrics;

    EXPECT_EQ(m.ending_equity.to_string(), "1100.00000000");
    EXPECT_EQ(m.net_profit.to_string(), "100.00000000");
    // Written as the same chain of operations, since EXPECT_EQ compares doubles exactly and
    // another order could round differently.
    EXPECT_EQ(m.return_percent, 100.0 / 1000.0 * 100.0);
    double years = static_cast<double>(8 * kDay) / 31557600000.0;
    // The growth factor 1.1 over eight days is compounded to a year by raising it to 1 / years.
    EXPECT_EQ(m.annual_return_percent, (std::pow(1100.0 / 1000.0, 1.0 / years) - 1.0) * 100.0);

    ASSERT_EQ(r.drawdown_episodes.size(), 2u);
    const DrawdownEpisode& first = r.drawdown_episodes[0];
    // The peak is 1100 on day 1 and the low 990 on day 2, a fall of 110. At 1045 on day 3 the
    // episode is still open.
    EXPECT_EQ(first.peak_time_ms, 1 * kDay);
    EXPECT_EQ(first.trough_time_ms, 2 * kDay);
    EXPECT_EQ(first.recovery_time_ms, 4 * kDay);  // an equal equity regains the peak
    EXPECT_EQ(first.drawdown.to_string(), "110.00000000");
    EXPECT_EQ(first.drawdown_percent, 110.0 / 1100.0 * 100.0);
    EXPECT_EQ(first.duration_ms, 3 * kDay);
    const DrawdownEpisode& second = r.drawdown_episodes[1];
    // From 1200 on day 5 down to 900 is 300, or 25 %. The last value, 1100, stays below the peak,
    // so there is no recovery time.
    EXPECT_EQ(second.peak_time_ms, 5 * kDay);
    EXPECT_EQ(second.trough_time_ms, 6 * kDay);  // first of the two equal lows
    EXPECT_FALSE(second.recovery_time_ms);
    EXPECT_EQ(second.drawdown.to_string(), "300.00000000");
    EXPECT_EQ(second.drawdown_percent, 25.0);
    EXPECT_EQ(second.duration_ms, 3 * kDay);  // up to the last point

    // The second episode is the deeper one, so its figures are the maximum, and the missing
    // recovery is passed on as absent.
    EXPECT_EQ(m.max_drawdown.to_string(), "300.00000000");
    EXPECT_EQ(m.max_drawdown_percent, 25.0);
    EXPECT_EQ(m.max_drawdown_duration_ms, 3 * kDay);
    EXPECT_FALSE(m.max_drawdown_recovery_ms);
}

TEST(CapitalAndDrawdown, EqualEpisodesLetTheLaterOneWin) {
    // Two dips of 10 % from 100: the second lasts longer and recovers two days after its trough.
    const std::vector<EquityPoint> curve = {point(0, "100"),        point(kDay, "90"),
                                            point(2 * kDay, "100"), point(3 * kDay, "90"),
                                            point(4 * kDay, "95"),  point(5 * kDay, "100")};
    ReportMetrics m = compute_metrics(input_with(dec("100"), curve, {})).metrics;
    EXPECT_EQ(m.max_drawdown.to_string(), "10.00000000");
    // The second dip counts from day 2, where 100 was regained, to day 5. The first would have
    // given two days here.
    EXPECT_EQ(m.max_drawdown_duration_ms, 3 * kDay);
    // From the low on day 3 to day 5; the first dip recovered in one day.
    EXPECT_EQ(m.max_drawdown_recovery_ms, 2 * kDay);
}

TEST(CapitalAndDrawdown, RisingCurveHasNoEpisodes) {
    // The repeated 100 is no fall, so it opens no episode.
    const std::vector<EquityPoint> curve = {point(0, "100"), point(kDay, "100"),
                                            point(2 * kDay, "101")};
    MetricsResult r = compute_metrics(input_with(dec("100"), curve, {}));
    EXPECT_TRUE(r.drawdown_episodes.empty());
    EXPECT_EQ(r.metrics.max_drawdown.to_string(), "0.00000000");
    EXPECT_EQ(r.metrics.max_drawdown_percent, 0.0);
    EXPECT_EQ(r.metrics.max_drawdown_duration_ms, 0);
    EXPECT_FALSE(r.metrics.max_drawdown_recovery_ms);
}

TEST(CapitalAndDrawdown, AnnualReturnNeedsADayAndPositiveCapital) {
    std::vector<EquityPoint> day_of_minutes;
    // 1440 points a minute apart end at minute 1439, one minute short of a full day.
    for (std::int64_t i = 0; i < 1440; ++i) day_of_minutes.push_back(point(i * kMinute, "1010"));
    EXPECT_FALSE(
        compute_metrics(input_with(dec("1000"), day_of_minutes, {})).metrics.annual_return_percent);

    // A full day has passed here, so what rules out an annual return is the final equity of 0.
    const std::vector<EquityPoint> two_days = {point(0, "1000"), point(kDay, "0")};
    EXPECT_FALSE(
        compute_metrics(input_with(dec("1000"), two_days, {})).metrics.annual_return_percent);

    // Zero capital must give a return of 0, not a division by zero.
    ReportMetrics empty = compute_metrics(input_with(dec("0"), {}, {})).metrics;
    EXPECT_EQ(empty.ending_equity.to_string(), "0.00000000");
    EXPECT_EQ(empty.return_percent, 0.0);
    EXPECT_FALSE(empty.annual_return_percent);
}

TEST(CostsAndExposure, PassThroughAndCountBarsInMarket) {
    MetricsInput in = input_with(dec("1000"), {}, {});
    // 3 of 4 bars is 75 %.
    in.bars_in_market = 3;
    in.processed_bars = 4;
    in.total_fees = dec("1.25");
    in.total_slippage_cost = dec("0.5");
    in.unrealized_pnl = dec("-2");
    ReportMetrics m = compute_metrics(in).metrics;
    EXPECT_EQ(m.exposure_percent, 75.0);
    EXPECT_EQ(m.fees.to_string(), "1.25000000");
    EXPECT_EQ(m.slippage_cost.to_string(), "0.50000000");
    EXPECT_EQ(m.unrealized_pnl.to_string(), "-2.00000000");

    // With no bars processed the share is 0, although bars_in_market is still 3.
    in.processed_bars = 0;
    EXPECT_EQ(compute_metrics(in).metrics.exposure_percent, 0.0);
}

TEST(RiskRatios, MatchHandComputedStatistics) {
    // Excess returns equal the returns (p = 0): mean 0.005, sample variance 5e-4 / 3, so the
    // Sharpe ratio is 0.005 / sqrt(5e-4 / 3) * 2 = sqrt(0.6); downside deviation sqrt(1e-4 / 4)
    // = 0.005, so the Sortino ratio is 2 * 0.005 / 0.005 = 2.
    const double returns[] = {0.01, -0.01, 0.02, 0.0};
    RiskRatios r = risk_ratios(returns, 4, 0.0);
    // Fatal, because the next lines dereference both optionals.
    ASSERT_TRUE(r.sharpe && r.sortino);
    EXPECT_NEAR(*r.sharpe, std::sqrt(0.6), 1e-12);
    EXPECT_NEAR(*r.sortino, 2.0, 1e-12);
}

TEST(RiskRatios, SubtractThePerPeriodRiskFreeRate) {
    // With rf 5 % over 2 periods, p = sqrt(1.05) - 1; returns p + 0.1 and p - 0.1 give excess
    // returns ±0.1: mean 0, so both ratios are zero (up to rounding of p).
    double p = std::pow(1.05, 0.5) - 1.0;
    // The rate has to be compounded: p is about 0.024695, and a plain 5 % / 2 = 0.025 would leave
    // a mean of about -0.0003, far outside the tolerance.
    const double returns[] = {p + 0.1, p - 0.1};
    RiskRatios r = risk_ratios(returns, 2, 5.0);
    ASSERT_TRUE(r.sharpe && r.sortino);
    EXPECT_NEAR(*r.sharpe, 0.0, 1e-12);
    EXPECT_NEAR(*r.sortino, 0.0, 1e-12);
}

TEST(RiskRatios, AbsentWhenUndefined) {
    const double two[] = {0.01, 0.02};
    const double one[] = {0.01};
    // A single return has no sample variance, whose divisor is n - 1.
    EXPECT_FALSE(risk_ratios(one, 365, 0.0).sharpe);
    // Zero periods a year leave nothing to scale by.
    EXPECT_FALSE(risk_ratios(two, 0, 0.0).sortino);
    // A rate of -100 % makes the yearly growth factor 0. At -99 % it is 0.01, still positive, and
    // the ratio exists again.
    EXPECT_FALSE(risk_ratios(two, 365, -100.0).sharpe);
    EXPECT_TRUE(risk_ratios(two, 365, -99.0).sharpe);

    // Identical returns: the deviation is a rounding residue (about 1.4e-16) below the machine
    // epsilon, and with no return below the risk-free rate there is no downside either.
    const double flat[] = {0.7, 0.7, 0.7};
    RiskRatios r = risk_ratios(flat, 365, 0.0);
    EXPECT_FALSE(r.sharpe);
    EXPECT_FALSE(r.sortino);
}

TEST(RiskRatios, ComeFromDailyBucketsOfTheCurve) {
    // Three points on day 0 collapse to the last (1010), day 1 ends at 1000: returns 0.01 and
    // -10/1010; a lone day gives a single return and no ratios.
    const std::vector<EquityPoint> curve = {point(0, "990"), point(kMinute, "1020"),
                                            point(2 * kMinute, "1010"), point(kDay, "1000")};
    MetricsInput in = input_with(dec("1000"), curve, {});
    ReportMetrics m = compute_metrics(in).metrics;
    // The first return is measured from the initial capital of 1000, not from the first point at
    // 990. The detour through percent, times 100 and divided by 100, repeats the steps whose
    // rounding the exact comparison needs.
    const double returns[] = {10.0 / 1000.0 * 100.0 / 100.0, -10.0 / 1010.0 * 100.0 / 100.0};
    RiskRatios expected = risk_ratios(returns, 365, 0.0);
    EXPECT_EQ(m.sharpe_ratio, expected.sharpe);
    EXPECT_EQ(m.sortino_ratio, expected.sortino);
    // Two absent ratios would also compare equal above, so presence is checked on its own.
    EXPECT_TRUE(m.sharpe_ratio);

    // Keeps the three points of day 0, which collapse to one daily value.
    in.equity = std::span(curve).first(3);
    EXPECT_FALSE(compute_metrics(in).metrics.sharpe_ratio);
}

}  // namespace
}  // namespace quillmar
