#include "backtest/view/display_series.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quillmar {
namespace {

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

TEST(DisplaySeries, PicksTheShortestBucketThatKeepsTheChartLight) {
    struct Case {
        std::size_t count;
        std::int64_t step_ms;
        std::int64_t bucket_ms;
    };
    const std::int64_t start = 1700000000000;
    const Case cases[] = {
        {20000, kMinute, 0},              // at the limit: drawn as it is
        {20001, kMinute, 5 * kMinute},    // just above: 4001 five-minute buckets
        {100000, kMinute, 30 * kMinute},  // 6667 quarter-hours are too many
        {1000000, kMinute, 4 * kHour},    // 4167 four-hour buckets
        {500, 500, 1000},                 // half-second bars: whole seconds for the chart
        {30000, kDay, 7 * kDay},          // daily bars for 82 years: weeks
        {2000000, kDay, 58 * 7 * kDay},   // beyond the ladder: whole weeks
    };
    for (const Case& c : cases) {
        const std::int64_t last = start + std::int64_t(c.count - 1) * c.step_ms;
        EXPECT_EQ(display_bucket_ms(c.count, start, last, c.step_ms), c.bucket_ms) << c.count;
    }
}

TEST(DisplaySeries, AlignsBucketsToTheEpochAndWeeksToMondays) {
    EXPECT_EQ(bucket_start_ms(1700000000000, 0), 1700000000000);
    EXPECT_EQ(bucket_start_ms(1700000000000, kHour), 1699999200000);
    EXPECT_EQ(bucket_start_ms(-1, kHour), -kHour);
    // 2023-11-14 is a Tuesday; its week starts on Monday 2023-11-13.
    EXPECT_EQ(bucket_start_ms(1700000000000, 7 * kDay), 1699833600000);
}

Bar bar(std::int64_t time_ms, double open, double high, double low, double close) {
    Bar b;
    b.time_ms = time_ms;
    b.open = open;
    b.high = high;
    b.low = low;
    b.close = close;
    return b;
}

TEST(DisplaySeries, MergesCandlesOpenFirstHighMaxLowMinCloseLast) {
    const std::vector<Bar> bars = {bar(0, 10, 12, 9, 11), bar(kMinute, 11, 15, 10, 14),
                                   bar(2 * kMinute, 14, 14, 7, 8), bar(5 * kMinute, 8, 9, 8, 9)};
    const std::vector<Candle> merged = merge_candles(bars, 5 * kMinute);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].time_ms, 0);
    EXPECT_EQ(merged[0].open, 10);
    EXPECT_EQ(merged[0].high, 15);
    EXPECT_EQ(merged[0].low, 7);
    EXPECT_EQ(merged[0].close, 8);
    EXPECT_EQ(merged[1].time_ms, 5 * kMinute);
    EXPECT_EQ(merged[1].close, 9);
    EXPECT_EQ(merge_candles(bars, 0).size(), 4u);
}

TEST(DisplaySeries, KeepsEachBucketsFirstLastLowestAndHighest) {
    // Two buckets of five minutes; the second series' extremes fall elsewhere than the first's.
    const std::vector<std::int64_t> times = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<std::int64_t> ms;
    for (std::int64_t t : times) ms.push_back(t * kMinute);
    const std::vector<double> equity = {5, 9, 1, 5, 5, 5, 5, 5};
    const std::vector<double> drawdown = {0, 0, 0, 3, 0, 0, 7, 0};
    const std::array<std::span<const double>, 2> values = {equity, drawdown};
    EXPECT_EQ(keep_extremes(ms, values, 5 * kMinute),
              (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    const std::array<std::span<const double>, 1> only_equity = {equity};
    EXPECT_EQ(keep_extremes(ms, only_equity, 5 * kMinute),
              (std::vector<std::size_t>{0, 1, 2, 4, 5, 7}));
    EXPECT_EQ(keep_extremes(ms, only_equity, 0).size(), 8u);
    EXPECT_TRUE(keep_extremes({}, only_equity, kHour).empty());
}

}  // namespace
}  // namespace quillmar
