#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp/cli/command_line.h"

int main(int argc, char** argv) {
    // A client that closes its end must not kill the bridge: write errors are ignored instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Own buffers for the standard streams: one write per message, read in blocks. Input is read
    // from its buffer directly, on its own thread: it must not flush the output, which answers
    // from other threads go to.
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // QUILLMAR_MCP_TOOL_NAMES is read here, once, and passed down; LOOMSIGHT_DATA_PATH and the
    // folders it falls back to are read by every tool call, along with the endpoint file.
    std::optional<std::string_view> tool_names;
    if (const char* value = std::getenv(quillmar::mcp::kToolNamesVariable)) tool_names = value;
    return quillmar::mcp::run_command_line(arguments, tool_names, std::cin, std::cout, std::cerr);
}
