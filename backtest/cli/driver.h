// The quillmar-backtest command line: argument handling, file reading, output and exit codes.
#pragma once

namespace quillmar {

// Runs the program with the process's arguments and returns its exit code: 0 for success,
// help and version, and for a run that printed its report; 1 for a failed check, an inspection
// with errors or a run that could not start; 2 for a wrong command line. `backtest` and `bars`
// have exit codes of their own (see their --help).
int run_cli(int argc, char** argv);

}  // namespace quillmar
