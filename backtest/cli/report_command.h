// `quillmar-backtest report REPORT.json [--bars FILE | --synthetic N] [--html OUT.html]`: the
// terminal summary of a saved report, or its HTML page.
#pragma once

namespace quillmar {

// Runs the command with the program's arguments (argv[1] is "report"). Exit codes: 0 for the
// summary or page written and for --help; 1 when the report cannot be read or is not a report,
// the bars or the strategy file cannot be read, or the page cannot be written (also where it
// would replace one of them); 2 for a wrong command line.
int report_command(int argc, char** argv);

}  // namespace quillmar
