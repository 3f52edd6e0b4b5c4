// `quillmar-backtest backtest STRATEGY.lua --bars FILE [options]`: a back-test over the user's
// own bars with every setting of the spec under their control, the report on standard output or
// written whole to --out (then a short summary on standard output). Diagnostics, the strategy's
// print and log lines, and progress go to standard error.
#pragma once

namespace quillmar {

// Exit codes of the command.
inline constexpr int kBacktestCompleted = 0;
inline constexpr int kBacktestNotRun = 1;      // strategy, bars or a file unusable; nothing written
inline constexpr int kBacktestUsage = 2;       // a wrong command line or spec file
inline constexpr int kBacktestFailed = 3;      // the report's status is "failed"
inline constexpr int kBacktestCanceled = 130;  // Ctrl-C; the report's status is "canceled"

// Runs the command with the process's arguments (argv[1] is "backtest").
int backtest_command(int argc, char** argv);

}  // namespace quillmar
