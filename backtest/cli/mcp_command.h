// `quillmar-backtest mcp [--root DIR]`: the back-tester as a local MCP server on standard input
// and output, for AI assistants (see backtest_mcp.h). It serves until its input ends.
#pragma once

namespace quillmar {

// Exit codes of the command.
inline constexpr int kMcpInputEnded = 0;    // also for --help
inline constexpr int kMcpRootUnusable = 1;  // --root is not a folder that can be entered
inline constexpr int kMcpUsage = 2;         // a wrong command line

// Runs the command with the process's arguments (argv[1] is "mcp").
int mcp_command(int argc, char** argv);

}  // namespace quillmar
