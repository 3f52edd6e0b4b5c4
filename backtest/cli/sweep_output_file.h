// Where the `sweep` and `collect` commands put their rows: the --out file, opened before the work
// so that an unwritable place fails at once and written whole at the end, the table of the best
// rows on standard output, and what the table would leave unsaid on standard error.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backtest/sweep/sweep_output.h"
#include "common/atomic_file.h"

namespace quillmar {

class SweepOutputFile {
  public:
    // Checks the extension and creates the temporary file; no path, no file. The command has
    // checked the path against its inputs (common/output_guard.h).
    static std::expected<SweepOutputFile, std::string> open(const std::optional<std::string>& path);

    // Writes the rows to the file (if any), then the top `top` rows to `out`.
    std::expected<void, std::string> finish(const SweepResult& result, std::size_t top,
                                            std::FILE* out);

  private:
    std::optional<std::string> path_;
    std::optional<AtomicFile> file_;
    SweepFileFormat format_ = SweepFileFormat::Csv;
};

// What a trader would otherwise miss below the table, as `command`'s error lines: how many runs
// failed (and why the first did) and an incomplete sweep.
void tell_sweep_outcome(std::string_view command, const SweepResult& result);

}  // namespace quillmar
