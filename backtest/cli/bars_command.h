// `quillmar-backtest bars N [--out FILE]`: the synthetic bars `run` back-tests over, as a bar
// file that `backtest` reads back bit for bit.
#pragma once

namespace quillmar {

// Runs the command with the process's arguments (argv[1] is "bars") and returns its exit code:
// 0 written, 1 the file could not be written, 2 a wrong command line.
int bars_command(int argc, char** argv);

}  // namespace quillmar
