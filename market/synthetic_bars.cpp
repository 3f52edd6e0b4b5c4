#include "market/synthetic_bars.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "market/atomic_price.h"
#include "market/atomic_qty.h"

namespace quillmar {
namespace {

constexpr std::int64_t kFirstBarTimeMs = 1700000000000;
constexpr std::uint64_t kTimeframeMs = 60000;
constexpr double kFirstClose = 100000.0;

// Whole-number prices: the double goes to atomic units and onto the grid of 10^0.
double quantise_price(double price) {
    using namespace market;
    return round_to_tick(Price::from_f64(price), MinTick{0}).to_f64();
}

// Truncation toward zero, saturating at the u64 range (negatives and not-a-number give 0).
std::uint64_t saturating_count(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Key whose signed order is the IEEE total order of the doubles.
std::int64_t total_order_key(double value) {
    const auto bits = std::bit_cast<std::int64_t>(value);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

FootprintLevel make_level(double price, double buy, double sell) {
    FootprintLevel level;
    level.price = price;
    level.buy = buy;
    level.sell = sell;
    level.delta = level.buy - level.sell;
    level.total = level.buy + level.sell;
    level.buy_trades = std::max<std::uint64_t>(saturating_count(level.buy), 1);
    level.sell_trades = std::max<std::uint64_t>(saturating_count(level.sell), 1);
    return level;
}

// fmod(x, modulus) for x = first, first + step, ... without a division per level. Every value is a
// multiple of `step` (a power of two) far inside the double's exact range, so adding the step and
// wrapping by the modulus gives exactly what fmod gives; a negative start, where fmod keeps the
// sign, takes fmod itself.
class SteppedRemainder {
  public:
    SteppedRemainder(double first, double step, double modulus)
        : value_(first),
          step_(step),
          modulus_(modulus),
          exact_(first >= 0.0),
          remainder_(std::fmod(first, modulus)) {}
    double current() const { return exact_ ? remainder_ : std::fmod(value_, modulus_); }
    void advance() {
        value_ += step_;
        remainder_ += step_;
        if (remainder_ >= modulus_) remainder_ -= modulus_;
    }

  private:
    double value_;
    double step_;
    double modulus_;
    bool exact_;
    double remainder_;
};

// Half-unit levels spanning the unrounded low and high.
std::vector<FootprintLevel> make_levels(double low, double high, double h) {
    const double start = std::floor(2.0 * low) / 2.0;
    const double end = std::ceil(2.0 * high) / 2.0 + 0.000000001;
    std::vector<FootprintLevel> levels;
    if (!(start <= end)) return levels;
    levels.reserve(static_cast<std::size_t>((end - start) * 2.0) + 1);
    SteppedRemainder buy(start + h, 0.5, 7.0);
    SteppedRemainder sell(0.5 * start + h, 0.25, 5.0);
    for (double price = start; price <= end; price += 0.5) {
        levels.push_back(make_level(price, buy.current() + 4.0, sell.current() + 3.0));
        buy.advance();
        sell.advance();
    }
    return levels;
}

void add_flow(Bar& bar, std::size_t i) {
    using namespace market;
    const Qty buy{std::int64_t(i % 9) * 700000000 + 8000000000};
    const Qty sell{std::int64_t(i % 6) * 500000000 + 7000000000};
    bar.buy = buy.to_f64();
    bar.sell = sell.to_f64();
    bar.volume = total(QtyPair{buy, sell}).to_f64();
}

void summarise_levels(Bar& bar) {
    for (const FootprintLevel& level : bar.levels) {
        bar.buy_trades = saturating_sum(bar.buy_trades, level.buy_trades);
        bar.sell_trades = saturating_sum(bar.sell_trades, level.sell_trades);
    }
    bar.trade_count = saturating_sum(bar.buy_trades, bar.sell_trades);
    bar.poc = point_of_control(bar.levels);
    // Flow without an aggregate falls back to the levels' own sums.
    if (bar.buy == 0.0 && bar.sell == 0.0 && !bar.levels.empty()) {
        bar.buy = -0.0;
        bar.sell = -0.0;
        for (const FootprintLevel& level : bar.levels) {
            bar.buy += level.buy;
            bar.sell += level.sell;
        }
    }
    bar.delta = bar.buy - bar.sell;
}

}  // namespace

std::optional<double> point_of_control(const std::vector<FootprintLevel>& levels) {
    const FootprintLevel* best = nullptr;
    for (const FootprintLevel& level : levels) {
        if (best == nullptr || total_order_key(level.total) >= total_order_key(best->total)) {
            best = &level;
        }
    }
    if (best == nullptr) return std::nullopt;
    return best->price;
}

BarSnapshot generate_synthetic_bars(std::size_t n) {
    BarSnapshot snapshot;
    snapshot.symbol = "DEMOUSDT";
    snapshot.time_zone = SnapshotTimeZone{SnapshotTimeZone::Kind::Utc, 0};
    snapshot.timeframe_ms = kTimeframeMs;
    snapshot.tick_size = 0.5;
    snapshot.bars.reserve(n);

    double previous_close = kFirstClose;  // unrounded
    for (std::size_t i = 0; i < n; ++i) {
        const double h = static_cast<double>(i);
        const double x = std::sin(0.13 * h) * 40.0 + previous_close + (i % 5 == 0 ? 12.0 : -6.0);
        const double close = std::max(x, 1.0);
        const double high = std::max(previous_close, close) + 18.0;
        const double low = std::min(previous_close, close) - 14.0;

        Bar& bar = snapshot.bars.emplace_back();
        bar.time_ms = kFirstBarTimeMs + static_cast<std::int64_t>(i) * std::int64_t(kTimeframeMs);
        bar.open = quantise_price(previous_close);
        bar.high = quantise_price(high);
        bar.low = quantise_price(low);
        bar.close = quantise_price(close);
        add_flow(bar, i);
        bar.levels = make_levels(low, high, h);
        summarise_levels(bar);

        previous_close = close;
    }
    return snapshot;
}

}  // namespace quillmar
