// Where the `sweep` and `collect` commands put their rows: the --out file, opened before the work
// so that an unwritable place fails at once and written whole at the end, and the table of the
// best rows on standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backtest/sweep/sweep_output.h"
#include "common/atomic_file.h"

namespace quillmar {

class SweepOutputFile {
  public:
    // Checks the extension and creates the temporary file; no path, no file. `inputs` are the
    // files the command reads, which the rows may never replace.
    static std::expected<SweepOutputFile, std::string> open(const std::optional<std::string>& path,
                                                            const std::vector<std::string>& inputs);

    // Writes the rows to the file (if any), then the top `top` rows to `out`.
    std::expected<void, std::string> finish(const SweepResult& result, std::size_t top,
                                            std::FILE* out);

  private:
    std::optional<std::string> path_;
    std::optional<AtomicFile> file_;
    SweepFileFormat format_ = SweepFileFormat::Csv;
};

}  // namespace quillmar
