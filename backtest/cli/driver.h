// The quillmar-backtest command line: the table of commands, the top-level usage and version,
// and the dispatch to the command named by the first argument.
#pragma once

namespace quillmar {

// Runs the program with the process's arguments and returns its exit code: 0 for the usage
// (no arguments, -h, help, --help) and the version; 2 for an unknown command, after the usage;
// otherwise the command's own (see `quillmar-backtest COMMAND --help`).
int run_cli(int argc, char** argv);

}  // namespace quillmar
