// `quillmar-backtest collect DIR [--sort M] [--top K] [--out FILE]`: the rows of a sweep planned
// with `sweep --plan DIR`, read back from the reports its commands wrote, with the sorting, table
// and files of `sweep`.
#pragma once

namespace quillmar {

// Exit codes of `collect`.
inline constexpr int kCollectCompleted = 0;   // every planned result read, every run completed
inline constexpr int kCollectNotRead = 1;     // no readable plan, or --out could not be written
inline constexpr int kCollectUsage = 2;       // a wrong command line
inline constexpr int kCollectIncomplete = 3;  // rows written; results missing, broken or failed

// Runs the command with the process's arguments (argv[1] is "collect").
int collect_command(int argc, char** argv);

}  // namespace quillmar
