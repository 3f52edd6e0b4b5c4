#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "mcp/src/main/command_line.h"

int main(int argc, char** argv) {
    // A client that closes its end must not kill the bridge: write errors are ignored instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Own buffers for the standard streams: one write per message, read in blocks.
    std::ios::sync_with_stdio(false);
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quillmar::mcp::run_command_line(arguments, std::cin, std::cout, std::cerr);
}
