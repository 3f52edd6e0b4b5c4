/*
 * Names a time zone as text and tells whether bars carry order flow, stopping at the first one
 * that does.
 */
#include "market/bar_snapshot.h"

#include <algorithm>

namespace quillmar {

std::string SnapshotTimeZone::text() const {
    switch (kind) {
        case Kind::Utc:
            return "Utc";
        case Kind::Local:
            return "Local";
        case Kind::Fixed:
            // The offset is written in plain seconds: 19800 gives "Fixed(19800)".
            return "Fixed(" + std::to_string(offset_seconds) + ")";
    }
    return "Utc";
}

bool has_flow_data(std::span<const Bar> bars) {
    return std::any_of(bars.begin(), bars.end(), [](const Bar& bar) {
        return !(bar.buy == 0.0) || !(bar.sell == 0.0) || bar.poc.has_value();
    });
}

bool BarSnapshot::has_flow_data() const {
    // Qualified because the member's name hides the free function.
    return quillmar::has_flow_data(bars);
}

}  // namespace quillmar
