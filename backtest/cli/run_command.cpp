#include "backtest/cli/run_command.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "backtest/cli/check_command.h"
#include "backtest/cli/command_support.h"
#include "backtest/engine/run_backtest.h"
#include "backtest/report/report_json.h"
#include "backtest/settings/backtest_spec.h"
#include "backtest/setup/bar_count.h"
#include "market/synthetic_bars.h"

namespace quillmar {

namespace {

constexpr const char* kFooter =
    "The strategy is inspected first, as `check` does: an inspection with an error is printed as\n"
    "check prints it and nothing runs. Otherwise the run's report (JSON) goes to standard\n"
    "output, whatever its status: a strategy failing part-way still gets one, status \"failed\".\n"
    "The bars are one-minute DEMOUSDT bars, the same every time; `bars N` writes them as a file.\n"
    "A strategy file named --help is reached as ./--help.\n"
    "\n"
    "Exit codes:\n"
    "  0  the report was printed (also for --help)\n"
    "  1  the file cannot be read, the inspection found an error, or the run could not start\n"
    "  2  no strategy file was named";

// The command's arguments are read by hand, as they always were (a count that is not one means
// 500 bars, extra arguments are ignored); the App only lays out the help as every other
// command's.
int print_run_help() {
    CLI::App app{"Back-test a strategy over synthetic bars and print the report.",
                 "quillmar-backtest run"};
    std::string strategy;
    std::string bars;
    app.add_option("STRATEGY", strategy, "the strategy script (.lua)")->required();
    app.add_option("N", bars, "how many bars, 2 to 100000 (500 when left out or not a number)");
    app.footer(kFooter);
    return print_help(app);
}

}  // namespace

// Inspects first and back-tests only a strategy whose inspection holds no error; such an
// inspection is printed as `check` prints it.
int run_command(int argc, char** argv) {
    if (asks_for_help(argc, argv)) return print_run_help();
    auto strategy = read_and_prepare(argc, argv, "run: missing strategy file\n");
    if (!strategy) return strategy.error();
    if (!strategy->runnable()) {
        print_document(strategy->inspection());
        return 1;
    }
    std::optional<std::string_view> bar_count;
    if (argc > 3) bar_count = argv[3];
    return run_prepared_strategy(*strategy, bar_count, stdout, stderr);
}

int run_prepared_strategy(const PreparedStrategy& strategy,
                          std::optional<std::string_view> bar_count_argument, std::FILE* out,
                          std::FILE* err) {
    const BarSnapshot snapshot = generate_synthetic_bars(parse_bar_count(bar_count_argument));
    const StrategyManifest& manifest = strategy.manifest();
    const BacktestSpec spec =
        cli_backtest_spec(manifest.id, manifest.title, strategy.source_hash(), snapshot);
    // The command line never cancels and nobody watches the progress.
    const std::atomic<bool> never_canceled{false};
    std::atomic<std::uint64_t> unobserved{0};
    auto report = run_backtest(spec, strategy, snapshot, never_canceled, unobserved);
    if (!report) {
        std::fputs(report.error().c_str(), err);
        std::fputc('\n', err);
        return 1;
    }
    // A stream error while printing leaves nothing to substitute "{}" into; the status stands.
    print_report(out, *report);
    return 0;
}

}  // namespace quillmar
