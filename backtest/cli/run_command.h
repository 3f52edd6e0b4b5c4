// `quillmar-backtest run STRATEGY.lua [N]`: the strategy inspected as `check` does, then
// back-tested over N synthetic bars with the command line's spec, the report on standard output.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "scripts/strategy/prepared_strategy.h"

namespace quillmar {

// Runs the command with the process's arguments (argv[1] is "run"). Exit codes: 0 when the
// report was printed, whatever the run's status, and for --help; 1 when the strategy cannot be
// read, its inspection holds an error (printed as `check` prints it) or the run cannot start;
// 2 when no file is named. Arguments after the bar count are ignored.
int run_command(int argc, char** argv);

// Back-tests `strategy` (prepared, without errors) over as many synthetic bars as
// `bar_count_argument` asks for (clamped; 500 when absent or unreadable). Prints the report to
// `out` and returns 0 whatever the run's status, or prints the engine's failure message to `err`
// and returns 1.
int run_prepared_strategy(const PreparedStrategy& strategy,
                          std::optional<std::string_view> bar_count_argument, std::FILE* out,
                          std::FILE* err);

}  // namespace quillmar
