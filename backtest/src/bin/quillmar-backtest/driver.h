// The quillmar-backtest command line: argument handling, file reading, output and exit codes.
#pragma once

namespace quillmar {

// Runs the program with the process's arguments and returns its exit code: 0 for success,
// help and version; 1 for a failed check; 2 for a wrong command line.
int run_cli(int argc, char** argv);

}  // namespace quillmar
