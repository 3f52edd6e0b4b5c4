// The deterministic synthetic market `run` back-tests over: one-minute bars of "DEMOUSDT" with
// whole-number prices, aggregate buy/sell flow and half-unit footprint levels. No random source:
// the same count always gives the same bars.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "market/bar_snapshot.h"

namespace quillmar {

// A snapshot of exactly `n` bars, 60000 ms apart from 1700000000000, time zone UTC, tick size
// 0.5. Any `n` is accepted; the caller bounds it (see parse_bar_count).
BarSnapshot generate_synthetic_bars(std::size_t n);

// Price of the level with the largest total, totals compared in IEEE total order, the later
// level winning ties; none when there are no levels.
std::optional<double> point_of_control(const std::vector<FootprintLevel>& levels);

}  // namespace quillmar
