#include "backtest/cli/mcp_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "backtest/mcp/backtest_mcp.h"

namespace quillmar {
namespace {

constexpr const char* kFooter =
    R"(An MCP client (an AI assistant's host) starts this command and speaks JSON-RPC over its
standard input and output, one message per line. Tools: strategy_check, backtest_synthetic,
backtest_data, report_summary, report_html. Resources: the strategy guide, the Lua strategy
API document and the example strategies.

Every path a tool reads or writes must resolve, after symlinks, inside the root; relative paths
are taken from it. No tool deletes a file; a file is replaced only by a complete one. A run is
cancelled after 60 s and answers with its report's status "canceled".

Exit codes:
  0  the input ended (also for --help)
  1  the root folder cannot be used
  2  a wrong command line)";

}  // namespace

int mcp_command(int argc, char** argv) {
    CLI::App app{"Serve the back-tester to an AI assistant as a local MCP server on stdio.",
                 "quillmar-backtest mcp"};
    std::string root = ".";
    app.add_option("--root", root,
                   "the folder tools may read and write in (default: the working folder)")
        ->type_name("DIR");
    app.footer(kFooter);
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            std::fputs(app.help().c_str(), stdout);
            return kMcpInputEnded;
        }
        std::fprintf(stderr, "mcp: %s\nRun 'quillmar-backtest mcp --help' for the options.\n",
                     error.what());
        return kMcpUsage;
    }

    auto definition = backtest_mcp_definition(BacktestMcpOptions{root});
    if (!definition) {
        std::fprintf(stderr, "mcp: %s\n", definition.error().c_str());
        return kMcpRootUnusable;
    }
    // A strategy's require() reads below the working folder: the root is that folder.
    if (::chdir(root.c_str()) != 0) {
        std::fprintf(stderr, "mcp: cannot enter the root folder %s\n", root.c_str());
        return kMcpRootUnusable;
    }
    // A client that closes its end must not kill the server: write errors are ignored instead.
    std::signal(SIGPIPE, SIG_IGN);
    // One write per message, input read in blocks from its own buffer (on its own thread, so it
    // must not flush the output, which answers reach from other threads).
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    mcp::McpServer(std::move(*definition)).serve(*std::cin.rdbuf(), std::cout);
    return kMcpInputEnded;
}

}  // namespace quillmar
