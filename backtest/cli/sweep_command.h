// `quillmar-backtest sweep STRATEGY.lua (--bars FILE | --synthetic N) --grid ID=SPEC ...`: the
// strategy back-tested over every combination of a parameter grid on all cores, the rows sorted
// into a CSV or JSON file and the best of them as a table; or, with --plan DIR, the same sweep
// written out as commands for GNU parallel or a Slurm array, which `collect` reads back.
#pragma once

namespace quillmar {

// Exit codes of `sweep`.
inline constexpr int kSweepCompleted = 0;   // every run completed (or the plan was written)
inline constexpr int kSweepNotRun = 1;      // strategy, grid values, bars, plan or a file unusable
inline constexpr int kSweepUsage = 2;       // a wrong command line or grid
inline constexpr int kSweepRunsFailed = 3;  // rows written; some runs failed
inline constexpr int kSweepCanceled = 130;  // Ctrl-C: the rows done so far, marked incomplete

// Runs the command with the process's arguments (argv[1] is "sweep").
int sweep_command(int argc, char** argv);

}  // namespace quillmar
