#include "backtest/cli/run_command.h"

#include <atomic>
#include <cstdint>

#include "backtest/engine/backtest_spec.h"
#include "backtest/engine/run_backtest.h"
#include "backtest/report/report_json.h"
#include "backtest/setup/bar_count.h"
#include "market/synthetic_bars.h"

namespace quillmar {

int run_inspected_strategy(const InspectedStrategy& strategy,
                           std::optional<std::string_view> bar_count_argument, std::FILE* out,
                           std::FILE* err) {
    const BarSnapshot snapshot = generate_synthetic_bars(parse_bar_count(bar_count_argument));
    const BacktestSpec spec =
        cli_backtest_spec(strategy.id, strategy.title, strategy.source_hash, snapshot);
    // The command line never cancels and nobody watches the progress.
    const std::atomic<bool> never_canceled{false};
    std::atomic<std::uint64_t> unobserved{0};
    auto report = run_backtest(spec, strategy.source, snapshot, never_canceled, unobserved);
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
