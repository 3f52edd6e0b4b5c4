// Drawdown episodes of an equity curve: each fall below the previous peak, its deepest point and
// the point that regained the peak. Unlike the curve's own drawdown members, the first peak is
// the first point's equity, not the initial capital.
#pragma once

#include <span>
#include <vector>

#include "backtest/report/records.h"
#include "backtest/report/report.h"

namespace quillmar {

// Episodes in time order, never overlapping. An equal equity counts as regaining the peak (and
// moves the peak time forward); of equal troughs the first is kept; an episode still open at the
// end has no recovery and lasts to the last point.
std::vector<DrawdownEpisode> drawdown_episodes(std::span<const EquityPoint> curve);

}  // namespace quillmar
