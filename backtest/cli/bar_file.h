// The bars of a bar file (CSV as `backtest --bars` reads it) for the report page: read as
// `backtest` reads them, with its defaults (UTC, the smallest gap as the timeframe).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "market/bar_snapshot.h"

namespace quillmar {

// The file's bars in time order, or a message naming the file (and the line) that is wrong.
std::expected<BarSnapshot, std::string> read_bars_for_page(const std::filesystem::path& path);

}  // namespace quillmar
