#include "backtest/cli/bar_file.h"

namespace quillmar {

std::expected<BarSnapshot, std::string> read_bars_for_page(const std::filesystem::path& path) {
    return std::unexpected(path.string() +
                           ": reading bar files is not available in this build yet; use "
                           "--synthetic N for the bars of `run`, or leave the option out for a "
                           "page without candles");
}

}  // namespace quillmar
