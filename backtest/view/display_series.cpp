#include "backtest/view/display_series.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quillmar {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;
// 1970-01-05, the first Monday of the epoch: weekly buckets start on Mondays.
constexpr std::int64_t kFirstMondayMs = 4 * kDay;

constexpr std::array<std::int64_t, 15> kLadder = {
    kSecond,     5 * kSecond,  15 * kSecond, 30 * kSecond, kMinute,
    5 * kMinute, 15 * kMinute, 30 * kMinute, kHour,        2 * kHour,
    4 * kHour,   6 * kHour,    12 * kHour,   kDay,         kWeek};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Buckets between the first and the last time: an upper bound of the non-empty ones.
std::uint64_t bucket_span(std::int64_t first_ms, std::int64_t last_ms, std::int64_t bucket_ms) {
    const std::int64_t a = bucket_start_ms(first_ms, bucket_ms);
    const std::int64_t b = bucket_start_ms(last_ms, bucket_ms);
    return static_cast<std::uint64_t>((b - a) / bucket_ms) + 1;
}

}  // namespace

std::int64_t bucket_start_ms(std::int64_t time_ms, std::int64_t bucket_ms) {
    if (bucket_ms <= 0) return time_ms;
    const std::int64_t origin = bucket_ms % kWeek == 0 ? kFirstMondayMs : 0;
    // Times this far out have no calendar meaning; they stay in a bucket of their own.
    if (time_ms < std::numeric_limits<std::int64_t>::min() / 2 ||
        time_ms > std::numeric_limits<std::int64_t>::max() / 2) {
        return time_ms;
    }
    return floor_div(time_ms - origin, bucket_ms) * bucket_ms + origin;
}

std::int64_t display_bucket_ms(std::size_t count, std::int64_t first_ms, std::int64_t last_ms,
                               std::int64_t step_ms) {
    // Charts count time in whole seconds, so closer points are merged whatever their number.
    if (count <= kMaxDisplayPoints && step_ms >= kSecond) return 0;
    if (last_ms < first_ms) std::swap(first_ms, last_ms);
    // Spans beyond a few hundred million years are not calendars; they are drawn as they are.
    if (first_ms < std::numeric_limits<std::int64_t>::min() / 4 ||
        last_ms > std::numeric_limits<std::int64_t>::max() / 4) {
        return 0;
    }
    for (std::int64_t bucket : kLadder) {
        if (bucket <= step_ms) continue;
        if (bucket_span(first_ms, last_ms, bucket) <= kMaxDisplayBuckets) return bucket;
    }
    // Whole weeks: the fewest that fit, one more when alignment adds a bucket.
    const std::uint64_t weeks = bucket_span(first_ms, last_ms, kWeek);
    std::int64_t per_bucket = std::max<std::int64_t>(
        static_cast<std::int64_t>((weeks + kMaxDisplayBuckets - 1) / kMaxDisplayBuckets),
        step_ms / kWeek + 1);
    while (bucket_span(first_ms, last_ms, per_bucket * kWeek) > kMaxDisplayBuckets) ++per_bucket;
    return per_bucket * kWeek;
}

std::vector<Candle> merge_candles(std::span<const Bar> bars, std::int64_t bucket_ms) {
    std::vector<Candle> candles;
    for (const Bar& bar : bars) {
        const std::int64_t start = bucket_start_ms(bar.time_ms, bucket_ms);
        if (!candles.empty() && candles.back().time_ms == start) {
            Candle& c = candles.back();
            c.high = std::max(c.high, bar.high);
            c.low = std::min(c.low, bar.low);
            c.close = bar.close;
            continue;
        }
        candles.push_back({start, bar.open, bar.high, bar.low, bar.close});
    }
    return candles;
}

std::vector<std::size_t> keep_extremes(std::span<const std::int64_t> times_ms,
                                       std::span<const std::span<const double>> values,
                                       std::int64_t bucket_ms) {
    std::vector<std::size_t> kept;
    const std::size_t n = times_ms.size();
    if (bucket_ms <= 0) {
        kept.resize(n);
        for (std::size_t i = 0; i < n; ++i) kept[i] = i;
        return kept;
    }
    std::vector<std::size_t> bucket;
    for (std::size_t first = 0; first < n;) {
        const std::int64_t start = bucket_start_ms(times_ms[first], bucket_ms);
        std::size_t end = first + 1;
        while (end < n && bucket_start_ms(times_ms[end], bucket_ms) == start) ++end;
        bucket.assign({first, end - 1});
        for (std::span<const double> series : values) {
            std::size_t low = first;
            std::size_t high = first;
            for (std::size_t i = first + 1; i < end; ++i) {
                if (series[i] < series[low]) low = i;
                if (series[i] > series[high]) high = i;
            }
            bucket.push_back(low);
            bucket.push_back(high);
        }
        std::sort(bucket.begin(), bucket.end());
        bucket.erase(std::unique(bucket.begin(), bucket.end()), bucket.end());
        kept.insert(kept.end(), bucket.begin(), bucket.end());
        first = end;
    }
    return kept;
}

}  // namespace quillmar
