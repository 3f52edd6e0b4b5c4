// `quillmar-backtest check STRATEGY.lua`: the strategy's inspection, its manifest and every
// problem found, as one JSON document on standard output. `run` starts the same way.
#pragma once

#include <expected>
#include <string>

#include "scripts/strategy/inspection.h"

namespace quillmar {

// Runs the command with the process's arguments (argv[1] is "check"). Exit codes: 0 when the
// inspection holds no error (warnings allowed) and for --help; 1 when it holds one or the file
// cannot be read; 2 when no file is named. Arguments after the file are ignored.
int check_command(int argc, char** argv);

// A strategy file read and inspected; what `check` and `run` both start with.
struct InspectedFile {
    std::string source;
    StrategyInspection inspection;
};

// The strategy named by the third argument, or the exit code after its message was written:
// `missing_message` without one (2), the bare reason when it cannot be read (1).
std::expected<InspectedFile, int> read_and_inspect(int argc, char** argv,
                                                   const char* missing_message);

// Prints one JSON document and its line feed; "{}" if the document cannot be produced.
void print_document(const StrategyInspection& inspection);

}  // namespace quillmar
