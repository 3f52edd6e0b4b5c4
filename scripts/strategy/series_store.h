// SeriesStore: the causal series a strategy reads during one run. The ten bar series are read
// straight from the borrowed bars (nothing is copied); indicator series (`sma`, `ema`) are
// computed once over all bars at their first request and kept for the rest of the run.
// Every series has one element per bar; an element is a float or absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "market/bar_snapshot.h"

namespace quillmar {

// Identifies one series of a store. The bar series have fixed ids in the order of `BarSeries`;
// indicator series get ids after them as they are computed.
using SeriesId = std::uint32_t;

// The bar series a script reads, by their fixed ids. Not the columns of a bar file (`BarField`,
// market/bar_columns.h): delta is derived from buy and sell, and time is no series.
enum class BarSeries : SeriesId {
    Open,
    High,
    Low,
    Close,
    Volume,
    Buy,
    Sell,
    Delta,
    TradeCount,
    Poc
};
inline constexpr SeriesId kBarSeriesCount = 10;

// The script's name of each bar series, by `BarSeries`: its `StrategyBars` method and series name.
inline constexpr const char* kBarSeriesNames[kBarSeriesCount] = {
    "open", "high", "low", "close", "volume", "buy", "sell", "delta", "trade_count", "poc"};

enum class IndicatorKind { Sma, Ema };

// Indicator values the cache may hold over a run. A script asking for ever new periods would
// otherwise grow the cache (and the time spent computing it) without bound.
inline constexpr std::size_t kMaxIndicatorValues = std::size_t{1} << 22;

class SeriesStore {
  public:
    // `bars` must outlive the store.
    explicit SeriesStore(std::span<const Bar> bars);

    std::size_t bar_count() const { return bars_.size(); }
    // The bar's `time_ms`, 0 when `index` is outside the bars.
    std::int64_t time_ms(std::size_t index) const;

    // Element `index` of series `id`: absent outside the series or where it has no value.
    std::optional<double> value(SeriesId id, std::size_t index) const;
    // "open", "close", ... for bar series; "sma:close:14" and the like for indicators.
    const std::string& name(SeriesId id) const;

    // The cached indicator series of `source`, computed on first request. `period` below 2 means
    // 1. Fails with a fixed message once the cache would exceed `kMaxIndicatorValues`.
    std::expected<SeriesId, const char*> indicator(IndicatorKind kind, SeriesId source,
                                                   std::int64_t period);

  private:
    std::span<const Bar> bars_;
    std::vector<std::string> names_;                            // by id
    std::vector<std::vector<std::optional<double>>> computed_;  // by id − kBarSeriesCount
    std::map<std::tuple<IndicatorKind, SeriesId, std::uint64_t>, SeriesId> cache_;
    std::size_t cached_values_ = 0;
};

// The indicator formulas over a whole input series (exposed for tests).
std::vector<std::optional<double>> simple_moving_average(const SeriesStore& store, SeriesId source,
                                                         std::uint64_t period);
std::vector<std::optional<double>> exponential_moving_average(const SeriesStore& store,
                                                              SeriesId source,
                                                              std::uint64_t period);

// A causal view of one series: it reaches the element at `cursor` and earlier ones only.
struct SeriesView {
    SeriesId id = 0;
    std::size_t cursor = 0;
};

std::optional<double> series_current(const SeriesStore& store, SeriesView view);
// Absent when `n` is negative or reaches before the first bar.
std::optional<double> series_prev(const SeriesStore& store, SeriesView view, std::int64_t n);

// `window(length)`: `count` elements starting at index `first`, oldest first; `length` is
// clamped to 0..kMaxWindow and an empty store gives an empty window.
inline constexpr std::int64_t kMaxWindow = 10000;
struct WindowRange {
    std::size_t first = 0;
    std::size_t count = 0;
};
WindowRange series_window(const SeriesStore& store, SeriesView view, std::int64_t length);

// Both views' current and one-back values must be present; then a crosses above (below) b.
bool cross_over(const SeriesStore& store, SeriesView a, SeriesView b);
bool cross_under(const SeriesStore& store, SeriesView a, SeriesView b);

}  // namespace quillmar
