// The deterministic synthetic market `run` back-tests over: one-minute bars of "DEMOUSDT" with
// whole-number prices, aggregate buy/sell flow and half-unit footprint levels. No random source:
// the same count always gives the same bars.
//
// A snapshot holds each bar's aggregates only (trade counts summed over its levels, the point of
// control); the levels themselves are made on request, one bar at a time, exactly as the
// aggregates were summed from them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "market/bar_snapshot.h"

namespace quillmar {

// A snapshot of exactly `n` bars, 60000 ms apart from 1700000000000, time zone UTC, tick size
// 0.5. Any `n` is accepted; the caller bounds it (see parse_bar_count).
BarSnapshot generate_synthetic_bars(std::size_t n);

// Walks the synthetic market bar by bar: `next` gives the bars of `generate_synthetic_bars` in
// order, and `levels` the footprint levels of the bar it gave last.
class SyntheticBarWalk {
  public:
    Bar next();
    // Ascending in price; empty before the first `next`.
    std::vector<FootprintLevel> levels() const;

  private:
    static constexpr double kFirstOpen = 100000.0;

    std::size_t index_ = 0;
    double previous_close_ = kFirstOpen;  // unrounded: each close carries on unrounded
    // The levels of a bar are a function of its unrounded low and high and its index as a float;
    // these are those of the bar `next` gave last.
    double low_ = 0.0;
    double high_ = 0.0;
    double h_ = 0.0;
    bool started_ = false;
};

// The footprint levels of synthetic bar `index`, ascending in price. Walks the closes of the bars
// before it, so a call costs time in proportion to `index`; use SyntheticBarWalk for many bars.
std::vector<FootprintLevel> synthetic_footprint_levels(std::size_t index);

// Price of the level with the largest total, totals compared in IEEE total order, the later
// level winning ties; none when there are no levels.
std::optional<double> point_of_control(std::span<const FootprintLevel> levels);

}  // namespace quillmar
