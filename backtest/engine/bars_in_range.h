// The bars a run walks: every snapshot bar with start_ms <= time_ms < end_ms, in snapshot order.
// Borrowed from the snapshot, never copied, when those bars sit side by side (always so for a
// time-ordered snapshot); a snapshot whose out-of-range bars interleave with in-range ones gets
// its in-range bars copied, since no view can skip elements.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "market/bar_snapshot.h"

namespace quillmar {

class BarsInRange {
  public:
    // `snapshot` must outlive the result.
    BarsInRange(const BarSnapshot& snapshot, std::int64_t start_ms, std::int64_t end_ms);
    BarsInRange(const BarsInRange&) = delete;
    BarsInRange& operator=(const BarsInRange&) = delete;
    BarsInRange(BarsInRange&&) = default;
    BarsInRange& operator=(BarsInRange&&) = default;

    std::span<const Bar> bars() const { return bars_; }

  private:
    std::vector<Bar> scattered_;  // only when the in-range bars are not contiguous
    std::span<const Bar> bars_;
};

}  // namespace quillmar
