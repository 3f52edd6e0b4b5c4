// The quillmar-mcp command line: serve, help or version.
#pragma once

#include <expected>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "mcp/catalogue/catalogue.h"
#include "mcp/cli/bridge.h"

namespace quillmar::mcp {

// "quillmar-mcp VERSION" and a line feed.
std::string version_line();
// The usage text of --help.
std::string help_text();

// The environment variable that chooses how tool names are written for the client.
inline constexpr const char* kToolNamesVariable = "QUILLMAR_MCP_TOOL_NAMES";

// The tool naming a value of QUILLMAR_MCP_TOOL_NAMES asks for: unset or "dotted" gives the
// catalogue names, "underscore" the underscore forms; any other value (the empty one included)
// gives the message that refuses it.
std::expected<ToolNaming, std::string> tool_naming_setting(std::optional<std::string_view> value);

// Acts on the first argument after the program path (`arguments` excludes the path; further
// arguments are ignored) and returns the exit code: 0 after serving, help or version, 2 for an
// unknown argument or, before serving, a `tool_names` value that is refused (its message goes to
// `err`). `tool_names` is the value of QUILLMAR_MCP_TOOL_NAMES as read at start, none when unset;
// it sets `options.tool_naming`.
int run_command_line(std::span<const std::string_view> arguments,
                     std::optional<std::string_view> tool_names, std::istream& in,
                     std::ostream& out, std::ostream& err, BridgeOptions options = {});

}  // namespace quillmar::mcp
