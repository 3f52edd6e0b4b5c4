#include "backtest/metrics/benchmark.h"

#include <algorithm>
#include <cmath>

#include "common/prefault.h"

namespace quillmar {

std::vector<BenchmarkPoint> buy_and_hold_benchmark(std::span<const Bar> bars_in_range,
                                                   std::uint64_t processed_bars,
                                                   Decimal initial_capital) {
    std::vector<BenchmarkPoint> points;
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(processed_bars, bars_in_range.size()));
    if (n == 0) return points;
    double first = bars_in_range.front().close;
    if (!std::isfinite(first) || !(first > 0.0)) return points;

    double base = initial_capital.to_f64();
    points.reserve(n);
    prefault_pages(points.data(), points.capacity() * sizeof(BenchmarkPoint));
    for (const Bar& bar : bars_in_range.first(n)) {
        double held = bar.close * base / first;
        if (!std::isfinite(held)) continue;
        Decimal equity = Decimal::from_f64(held).value_or(Decimal{});
        double return_percent =
            initial_capital.is_zero() ? 0.0 : (equity - initial_capital).to_f64() / base * 100.0;
        points.push_back(BenchmarkPoint{bar.time_ms, equity, return_percent});
    }
    return points;
}

}  // namespace quillmar
