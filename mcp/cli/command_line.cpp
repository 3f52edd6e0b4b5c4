/*
 * Turns the program's arguments into one action and an exit code. Without arguments it settles the
 * tool naming and serves the bridge until that returns; otherwise the first argument selects help,
 * version or a refusal. Refusals go to the error stream, which keeps them out of the protocol
 * output.
 */
#include "mcp/cli/command_line.h"

#include "common/version.h"

namespace quillmar::mcp {

std::string version_line() {
    return "quillmar-mcp " + std::string(kVersion) + "\n";
}

std::string help_text() {
    return "Quillmar local MCP bridge " + std::string(kVersion) +
           "\n"
           "\n"
           "usage: quillmar-mcp\n"
           "\n"
           "The MCP client starts this stdio server automatically. Start Deskora first so the "
           "bridge can connect to the local desktop endpoint.\n";
}

std::expected<ToolNaming, std::string> tool_naming_setting(std::optional<std::string_view> value) {
    // The test for an unset value must come first, since the comparison reads through the
    // optional.
    if (!value || *value == "dotted") return ToolNaming::dotted;
    if (*value == "underscore") return ToolNaming::underscore;
    return std::unexpected(std::string("invalid ") + kToolNamesVariable + " '" +
                           std::string(*value) + "'; use dotted or underscore");
}

int run_command_line(std::span<const std::string_view> arguments,
                     std::optional<std::string_view> tool_names, std::istream& in,
                     std::ostream& out, std::ostream& err, BridgeOptions options) {
    if (arguments.empty()) {
        // The setting is examined only on the way to serving, so help and version still work when
        // the variable holds a refused value.
        const auto naming = tool_naming_setting(tool_names);
        if (!naming) {
            err << naming.error() << '\n' << std::flush;
            return 2;
        }
        options.tool_naming = *naming;
        serve_bridge(in, out, options);
        return 0;
    }
    const std::string_view first = arguments.front();
    if (first == "-h" || first == "--help" || first == "help") {
        out << help_text() << std::flush;
        return 0;
    }
    if (first == "-V" || first == "--version" || first == "version") {
        out << version_line() << std::flush;
        return 0;
    }
    err << "unknown argument '" << first << "'; use --help\n" << std::flush;
    return 2;
}

}  // namespace quillmar::mcp
