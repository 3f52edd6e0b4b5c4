/*
 * Chooses by the first argument between serving, printing a text and refusing; only serving reads
 * the input.
 */
#include "mcp/src/main/command_line.h"

#include <string>

namespace quillmar::mcp {

int run_command_line(std::span<const std::string_view> arguments, std::istream& in,
                     std::ostream& out, std::ostream& err, const ServerOptions& options) {
    if (arguments.empty()) {
        serve(in, out, options);
        return 0;
    }
    const std::string_view first = arguments.front();
    if (first == "-h" || first == "--help" || first == "help") {
        out << kHelpText << std::flush;
        return 0;
    }
    if (first == "-V" || first == "--version" || first == "version") {
        out << kVersionLine << std::flush;
        return 0;
    }
    // Goes to err, leaving out untouched; an empty string as argument ends here too, since only an
    // empty list serves.
    err << "unknown argument '" << first << "'; use --help\n" << std::flush;
    return 2;
}

}  // namespace quillmar::mcp
