// The quillmar-mcp command line: serve, help or version.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string_view>

#include "mcp/src/main/server.h"

namespace quillmar::mcp {

inline constexpr std::string_view kVersionLine = "quillmar-mcp 0.1.5\n";
inline constexpr std::string_view kHelpText =
    "Quillmar local MCP bridge 0.1.5\n"
    "\n"
    "usage: quillmar-mcp\n"
    "\n"
    "The MCP client starts this stdio server automatically. Start Deskora first so the bridge can "
    "connect to the local desktop endpoint.\n";

// Acts on the first argument after the program path (`arguments` excludes the path; further
// arguments are ignored) and returns the exit code: 0 after serving, help or version, 2 for an
// unknown argument.
int run_command_line(std::span<const std::string_view> arguments, std::istream& in,
                     std::ostream& out, std::ostream& err, const ServerOptions& options = {});

}  // namespace quillmar::mcp
