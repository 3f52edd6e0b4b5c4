#include "backtest/engine/bars_in_range.h"

#include <algorithm>

namespace quillmar {

BarsInRange::BarsInRange(const BarSnapshot& snapshot, std::int64_t start_ms, std::int64_t end_ms) {
    const std::vector<Bar>& all = snapshot.bars;
    const auto in_range = [&](const Bar& bar) {
        return start_ms <= bar.time_ms && bar.time_ms < end_ms;
    };
    const auto first = std::find_if(all.begin(), all.end(), in_range);
    if (first == all.end()) return;
    auto last = std::find_if_not(first, all.end(), in_range);
    if (std::none_of(last, all.end(), in_range)) {
        bars_ = std::span<const Bar>(first, last);
        return;
    }
    std::copy_if(first, all.end(), std::back_inserter(scattered_), in_range);
    bars_ = scattered_;
}

}  // namespace quillmar
