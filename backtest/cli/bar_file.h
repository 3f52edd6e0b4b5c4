// The bars of a bar file (CSV as `backtest --bars` reads it) for the report page. This is the one
// place the `report --bars FILE` option reaches the bar-file reader: once that reader is in the
// market layer, this function calls it and returns its snapshot (symbol, bars, timeframe).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "market/bar_snapshot.h"

namespace quillmar {

// The file's bars in time order, or a message naming the file (and the line) that is wrong.
std::expected<BarSnapshot, std::string> read_bars_for_page(const std::filesystem::path& path);

}  // namespace quillmar
