// What a chart draws of a long run: above kMaxDisplayPoints bars the candles are merged into a
// coarser bucket (open of the first, high max, low min, close of the last) and a curve keeps, per
// bucket, its first and last point and the points where it is lowest and highest, so the deepest
// drawdown survives the thinning. Buckets are aligned to the epoch (weeks to Mondays), so the same
// bars always give the same display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "market/bar_snapshot.h"

namespace quillmar {

// Up to this many points a chart draws them as they are.
inline constexpr std::size_t kMaxDisplayPoints = 20000;
// Beyond it, at most this many buckets: a chart a few thousand pixels wide shows no more, and
// the page stays quick to open.
inline constexpr std::size_t kMaxDisplayBuckets = 5000;

// The bucket length in milliseconds for `count` points spread from `first_ms` to `last_ms` whose
// own interval is `step_ms`: 0 (points drawn as they are) for up to kMaxDisplayPoints points at
// least a second apart, otherwise the shortest of 1s, 5s, 15s, 30s, 1m, 5m, 15m, 30m, 1h, 2h, 4h,
// 6h, 12h, 1d, 1w (then whole weeks) that is longer than `step_ms` and yields at most
// kMaxDisplayBuckets buckets.
std::int64_t display_bucket_ms(std::size_t count, std::int64_t first_ms, std::int64_t last_ms,
                               std::int64_t step_ms);

// Start of the bucket of length `bucket_ms` holding `time_ms`; the time itself when 0.
std::int64_t bucket_start_ms(std::int64_t time_ms, std::int64_t bucket_ms);

struct Candle {
    std::int64_t time_ms = 0;  // the bucket's start, or the bar's time when not merged
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
};

// The bars (in time order) as candles of `bucket_ms` (0: one candle per bar).
std::vector<Candle> merge_candles(std::span<const Bar> bars, std::int64_t bucket_ms);

// Indices of the points a curve keeps in buckets of `bucket_ms` (all of them when 0): each
// bucket's first and last point and, for every series of `values`, its lowest and highest point
// (the first of equal ones); ascending, without repeats. `times_ms` is in time order and every
// series of `values` has one value per time.
std::vector<std::size_t> keep_extremes(std::span<const std::int64_t> times_ms,
                                       std::span<const std::span<const double>> values,
                                       std::int64_t bucket_ms);

}  // namespace quillmar
