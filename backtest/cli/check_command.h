// `quillmar-backtest check STRATEGY.lua`: the strategy's inspection, its manifest and every
// problem found, as one JSON document on standard output. `run` starts the same way.
#pragma once

#include <expected>

#include "scripts/strategy/inspection.h"
#include "scripts/strategy/prepared_strategy.h"

namespace quillmar {

// Runs the command with the process's arguments (argv[1] is "check"). Exit codes: 0 when the
// inspection holds no error (warnings allowed) and for --help; 1 when it holds one or the file
// cannot be read; 2 when no file is named. Arguments after the file are ignored.
int check_command(int argc, char** argv);

// The strategy named by the third argument, read and prepared (inspected once, its print shown),
// or the exit code after its message was written: `missing_message` without one (2), the bare
// reason when it cannot be read (1). What `check` and `run` both start with.
std::expected<PreparedStrategy, int> read_and_prepare(int argc, char** argv,
                                                      const char* missing_message);

// Prints one JSON document and its line feed; "{}" if the document cannot be produced.
void print_document(const StrategyInspection& inspection);

}  // namespace quillmar
