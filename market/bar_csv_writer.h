// Bars as CSV in the form the bar-file reader reads back bit for bit: the output of
// `quillmar-backtest bars`.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "market/bar_snapshot.h"

namespace quillmar {

// The header row of the written form.
inline constexpr std::string_view kBarCsvHeader =
    "time,open,high,low,close,volume,buy,sell,buy_trades,sell_trades,poc";

// Writes the header and one line per bar: the time in epoch milliseconds, every double in the
// shortest text that reads back to the same value, the trade counts as integers and the point of
// control empty when the bar has none; footprint levels are not written. False when the stream
// reported a write error.
bool write_bar_csv(std::FILE* out, std::span<const Bar> bars);

}  // namespace quillmar
