#include "backtest/cli/driver.h"

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backtest/cli/backtest_command.h"
#include "backtest/cli/bars_command.h"
#include "backtest/cli/mcp_command.h"
#include "backtest/cli/report_command.h"
#include "backtest/cli/run_command.h"
#include "backtest/cli/sweep_command.h"
#include "common/text_file.h"
#include "common/version.h"
#include "scripts/strategy/inspection.h"

namespace quillmar {

namespace {

constexpr std::string_view kUsage =
    "Quillmar strategy backtest CLI\n"
    "\n"
    "usage:\n"
    "  quillmar-backtest check <strategy.lua>\n"
    "  quillmar-backtest run <strategy.lua> [synthetic-bars]\n";

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// Prints one JSON document and its line feed; "{}" if the document cannot be produced.
void print_document(const StrategyInspection& inspection) {
    std::string document;
    try {
        document = inspection_document(inspection);
    } catch (...) {
        document = "{}";
    }
    document += '\n';
    write(stdout, document);
    std::fflush(stdout);
}

// A strategy file read and inspected; what `check` and `run` both start with.
struct InspectedFile {
    std::string source;
    StrategyInspection inspection;
};

// The strategy named by the third argument, or the exit code after its message was written.
std::expected<InspectedFile, int> read_and_inspect(int argc, char** argv,
                                                   const char* missing_message) {
    if (argc < 3) {
        write(stderr, missing_message);
        return std::unexpected(2);
    }
    auto source = read_text_file(argv[2]);
    if (!source) {
        write(stderr, source.error() + "\n");
        return std::unexpected(1);
    }
    StrategyInspection inspection = inspect_strategy(*source, ScriptLimits{});
    return InspectedFile{std::move(*source), std::move(inspection)};
}

int check(int argc, char** argv) {
    auto file = read_and_inspect(argc, argv, "check: missing strategy file\n");
    if (!file) return file.error();
    print_document(file->inspection);
    return has_error(file->inspection.diagnostics) ? 1 : 0;
}

// Inspects first and back-tests only a strategy whose inspection holds no error; such an
// inspection is printed as `check` prints it.
int run(int argc, char** argv) {
    auto file = read_and_inspect(argc, argv, "run: missing strategy file\n");
    if (!file) return file.error();
    const StrategyInspection& inspection = file->inspection;
    if (has_error(inspection.diagnostics)) {
        print_document(inspection);
        return 1;
    }
    std::optional<std::string_view> bar_count;
    if (argc > 3) bar_count = argv[3];
    return run_inspected_strategy(
        {file->source, inspection.manifest.id, inspection.manifest.title, inspection.source_hash},
        bar_count, stdout, stderr);
}

}  // namespace

int run_cli(int argc, char** argv) {
    if (argc < 2) {
        write(stderr, kUsage);
        return 0;
    }
    std::string_view command = argv[1];
    if (command == "-h" || command == "help" || command == "--help") {
        write(stderr, kUsage);
        return 0;
    }
    if (command == "-V" || command == "version" || command == "--version") {
        write(stdout, "quillmar-backtest " + std::string(kVersion) + "\n");
        return 0;
    }
    if (command == "check") return check(argc, argv);
    if (command == "run") return run(argc, argv);
    if (command == "backtest") return backtest_command(argc, argv);
    if (command == "bars") return bars_command(argc, argv);
    if (command == "sweep") return sweep_command(argc, argv);
    if (command == "collect") return collect_command(argc, argv);
    if (command == "report") return run_report_command(argc, argv, stdout, stderr);
    if (command == "mcp") return mcp_command(argc, argv);
    write(stderr, kUsage);
    return 2;
}

}  // namespace quillmar
