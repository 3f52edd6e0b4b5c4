/*
 * Exercises SeriesStore, which serves bar fields and computed indicators through the same SeriesId
 * lookup, with nullopt for a missing value. A SeriesView pairs an id with a bar index, and the
 * series functions read only that bar and earlier ones. Indicators are created on request, cached
 * by kind, source and period, and can themselves be the source of another indicator.
 */
#include "scripts/strategy/series_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillmar {
namespace {

// Bars are one minute apart starting at 1000 ms, so bar 1 is at 61000. Open, high and low copy the
// close, and the trade count equals the index.
std::vector<Bar> bars_with_closes(const std::vector<double>& closes) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        Bar bar;
        bar.time_ms = 1000 + static_cast<std::int64_t>(i) * 60000;
        bar.open = bar.high = bar.low = bar.close = closes[i];
        bar.trade_count = i;
        bars.push_back(bar);
    }
    return bars;
}

constexpr SeriesId kClose = static_cast<SeriesId>(BarSeries::Close);
constexpr SeriesId kPoc = static_cast<SeriesId>(BarSeries::Poc);

TEST(SeriesStore, ReadsBarFieldsAndTimesWithoutCopying) {
    auto bars = bars_with_closes({10, 20});
    bars[1].poc = 19.5;
    SeriesStore store(bars);
    EXPECT_EQ(store.value(kClose, 1), 20.0);
    EXPECT_EQ(store.value(static_cast<SeriesId>(BarSeries::TradeCount), 1), 1.0);
    // Poc is optional per bar: bar 0 has none, so its value is missing rather than zero.
    EXPECT_EQ(store.value(kPoc, 0), std::nullopt);
    EXPECT_EQ(store.value(kPoc, 1), 19.5);
    EXPECT_EQ(store.value(kClose, 2), std::nullopt);
    EXPECT_EQ(store.name(kClose), "close");
    EXPECT_EQ(store.time_ms(1), 61000);
    // An index past the end gives time 0, unlike value(), which gives nullopt.
    EXPECT_EQ(store.time_ms(2), 0);
    EXPECT_EQ(SeriesStore({}).time_ms(0), 0);
}

TEST(SeriesView, CurrentPrevAndWindowStayCausal) {
    auto bars = bars_with_closes({1, 2, 3, 4});
    SeriesStore store(bars);
    const SeriesView first{kClose, 0}, third{kClose, 2};
    EXPECT_EQ(series_current(store, third), 3.0);
    EXPECT_EQ(series_prev(store, third, 0), 3.0);
    // Offsets count back from the view's own bar: two back from index 2 is index 0. Three back
    // would pass the start, and a negative offset would look ahead, so both are missing.
    EXPECT_EQ(series_prev(store, third, 2), 1.0);
    EXPECT_EQ(series_prev(store, third, 3), std::nullopt);
    EXPECT_EQ(series_prev(store, third, -1), std::nullopt);
    EXPECT_EQ(series_prev(store, first, 1), std::nullopt);

    struct Case {
        SeriesView view;
        std::int64_t length;
        std::size_t first, count;
    };
    // A window ends at the view's bar and shrinks at the start of the data: length 3 at index 0
    // holds one element, length 2 at index 2 starts at 1. Zero and negative lengths are empty.
    for (const Case& c : {Case{first, 3, 0, 1}, Case{third, 2, 1, 2}, Case{third, 0, 0, 0},
                          Case{third, -5, 0, 0}, Case{third, 20000, 0, 3}}) {
        const auto range = series_window(store, c.view, c.length);
        EXPECT_EQ(range.first, c.first) << c.length;
        EXPECT_EQ(range.count, c.count) << c.length;
    }
    EXPECT_EQ(series_window(SeriesStore({}), first, 3).count, 0u);
}

TEST(SeriesView, WindowNeverExceedsTenThousandElements) {
    std::vector<Bar> bars(12000);
    SeriesStore store(bars);
    const auto range = series_window(store, SeriesView{kClose, 11999}, 20000);
    EXPECT_EQ(range.count, 10000u);
    // The newest elements are kept: 11999 - 10000 + 1 = 2000.
    EXPECT_EQ(range.first, 2000u);
}

TEST(Indicators, SmaNeedsPeriodPresentValuesAndSharesCacheForSmallPeriods) {
    auto bars = bars_with_closes({1, 2, 3, 4});
    SeriesStore store(bars);
    auto sma3 = store.indicator(IndicatorKind::Sma, kClose, 3);
    ASSERT_TRUE(sma3);
    EXPECT_EQ(store.name(*sma3), "sma:close:3");
    // Two values cannot fill a period of 3, so the average first appears at index 2: (1 + 2 + 3) /
    // 3 = 2.
    EXPECT_EQ(store.value(*sma3, 0), std::nullopt);
    EXPECT_EQ(store.value(*sma3, 1), std::nullopt);
    EXPECT_EQ(store.value(*sma3, 2), 2.0);
    EXPECT_EQ(store.value(*sma3, 3), 3.0);

    // Period 0 is raised to 1 before the cache lookup, so both requests give the same id and name.
    auto sma0 = store.indicator(IndicatorKind::Sma, kClose, 0);
    auto sma1 = store.indicator(IndicatorKind::Sma, kClose, 1);
    EXPECT_EQ(*sma0, *sma1);
    EXPECT_EQ(store.name(*sma1), "sma:close:1");
    EXPECT_EQ(*store.indicator(IndicatorKind::Sma, kClose, 3), *sma3);

    // The source's full name is embedded in the name, which keeps averages over different sources
    // apart in the cache.
    auto nested =
        store.indicator(IndicatorKind::Sma, *store.indicator(IndicatorKind::Ema, kClose, 12), 5);
    EXPECT_EQ(store.name(*nested), "sma:ema:close:12:5");
}

TEST(Indicators, EmaSeedsWithFirstValueAndPeriodOneIsIdentity) {
    auto bars = bars_with_closes({10, 20, 40});
    SeriesStore store(bars);
    // Period 3 gives a weight of 2 / (3 + 1) = 0.5: the first value 10 is the seed, then (10 + 20)
    // / 2 = 15 and (15 + 40) / 2 = 27.5.
    auto ema3 = *store.indicator(IndicatorKind::Ema, kClose, 3);
    EXPECT_EQ(store.value(ema3, 0), 10.0);
    EXPECT_EQ(store.value(ema3, 1), 15.0);
    EXPECT_EQ(store.value(ema3, 2), 27.5);
    auto ema1 = *store.indicator(IndicatorKind::Ema, kClose, 1);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(store.value(ema1, j), store.value(kClose, j));
}

TEST(Indicators, GapsInPocSkipEmaAndResetSma) {
    auto bars = bars_with_closes({0, 0, 0, 0, 0});
    const std::optional<double> poc[] = {10.0, 20.0, std::nullopt, 30.0, 40.0};
    for (std::size_t i = 0; i < 5; ++i) bars[i].poc = poc[i];
    SeriesStore store(bars);
    auto ema = *store.indicator(IndicatorKind::Ema, kPoc, 3);
    EXPECT_EQ(store.value(ema, 1), 15.0);
    EXPECT_EQ(store.value(ema, 2), std::nullopt);
    // The gap leaves the running average at 15, so (15 + 30) / 2 = 22.5.
    EXPECT_EQ(store.value(ema, 3), 22.5);  // continues from 15
    auto sma = *store.indicator(IndicatorKind::Sma, kPoc, 2);
    EXPECT_EQ(store.value(sma, 1), 15.0);
    EXPECT_EQ(store.value(sma, 2), std::nullopt);
    // Index 3 has only one value since the gap; index 4 has two again, (30 + 40) / 2 = 35.
    EXPECT_EQ(store.value(sma, 3), std::nullopt);
    EXPECT_EQ(store.value(sma, 4), 35.0);
}

TEST(Indicators, HugePeriodIsNeverPresent) {
    auto bars = bars_with_closes({1, 2});
    SeriesStore store(bars);
    // The largest int64 period must neither overflow nor allocate by period; it simply never
    // fills.
    auto sma =
        *store.indicator(IndicatorKind::Sma, kClose, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(store.value(sma, 1), std::nullopt);
}

TEST(Indicators, CacheRefusesUnboundedGrowth) {
    std::vector<Bar> bars(100000);
    SeriesStore store(bars);
    // Every new period adds another series of 100000 values, and the loop ends only when the cache
    // refuses one.
    std::int64_t period = 2;
    while (store.indicator(IndicatorKind::Sma, kClose, period)) ++period;
    // Periods start at 2, so period - 2 is the number of series accepted before the refusal.
    EXPECT_EQ(static_cast<std::size_t>(period - 2), kMaxIndicatorValues / bars.size());
    EXPECT_EQ(store.indicator(IndicatorKind::Sma, kClose, period).error(),
              std::string("strategy indicator cache limit exceeded"));
    EXPECT_TRUE(store.indicator(IndicatorKind::Sma, kClose, 2));  // cached entries still served
}

TEST(Crosses, NeedAllFourValuesAndTouchingCounts) {
    // a: 1, 2, 3 ; b: 2, 2, 2 (as open)
    auto bars = bars_with_closes({2, 2, 3});
    bars[0].open = 2;  // prev equal
    bars[1].open = 2;
    // The builder copies the close into open, so this bar's open must go from 3 down to 2 for the
    // close to stand above it.
    bars[2].open = 2;
    bars[1].close = 2;
    SeriesStore store(bars);
    const SeriesId open = static_cast<SeriesId>(BarSeries::Open);
    // Bar 0 has no earlier bar to compare with, so no cross is possible.
    EXPECT_FALSE(cross_over(store, {kClose, 0}, {open, 0}));
    EXPECT_TRUE(cross_over(store, {kClose, 2}, {open, 2}));  // 2 <= 2 then 3 > 2
    EXPECT_FALSE(cross_under(store, {kClose, 2}, {open, 2}));
    EXPECT_TRUE(cross_under(store, {open, 2}, {kClose, 2}));
    EXPECT_FALSE(cross_over(store, {kClose, 1}, {open, 1}));  // 2 > 2 is false
    EXPECT_FALSE(cross_over(store, {kPoc, 2}, {open, 2}));    // missing values
}

}  // namespace
}  // namespace quillmar
