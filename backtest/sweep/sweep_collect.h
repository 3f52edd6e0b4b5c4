// Reading a planned sweep back: the reports its commands wrote, turned into the same rows,
// order and files as the sweep in this process gives (see sweep_plan.h for the folder).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "backtest/sweep/sweep_rows.h"
#include "backtest/sweep/sweep_run.h"

namespace quillmar {

// Rows out of a planned folder: one per result file of the plan's combinations. Files that are
// missing, unreadable, not reports or of a canceled run are listed in `problems` by key and their
// rows left out (the result is then incomplete), never passed over in silence.
struct CollectedSweep {
    SweepResult result;
    std::vector<std::string> problems;
};

// Reads DIR/plan.json and DIR/results/*.json; fails only when the plan itself cannot be read.
std::expected<CollectedSweep, SweepError> collect_sweep(const std::filesystem::path& dir,
                                                        const SweepSort& sort);

}  // namespace quillmar
