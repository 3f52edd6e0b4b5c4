// report_summary and report_html: a saved report read back, as `quillmar-backtest report` reads it.
#include <algorithm>
#include <optional>
#include <vector>

#include "backtest/mcp/tool_arguments.h"
#include "backtest/mcp/tool_results.h"
#include "backtest/mcp/tools.h"
#include "backtest/report/report_reader.h"
#include "backtest/setup/backtest_setup.h"
#include "backtest/setup/bar_count.h"
#include "backtest/view/report_page.h"
#include "common/atomic_file.h"
#include "common/output_guard.h"
#include "market/bar_file.h"
#include "market/synthetic_bars.h"

namespace quillmar {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::expected<fs::path, std::string> report_file(const Json& arguments, const PathSandbox& paths) {
    auto given = string_argument(arguments, "report_path");
    if (!given) return std::unexpected(given.error());
    if (!*given) return std::unexpected("argument 'report_path' is required");
    return paths.file_to_read("report_path", **given);
}

Json report_path_property() {
    return {{"type", "string"},
            {"description",
             "a report JSON inside the root, as backtest or a tool's report_path "
             "wrote it"}};
}

ToolOutcome report_summary(const Json& arguments, const ToolContext& context) {
    if (auto names = check_argument_names(arguments, {"report_path"}); !names) {
        return std::unexpected(names.error());
    }
    auto path = report_file(arguments, context.paths);
    if (!path) return std::unexpected(path.error());
    // The summary needs neither the order events nor the curves: they are checked, then dropped.
    auto read = read_report_file(*path, {.keep_orders = false, .keep_curves = false});
    if (!read) return std::unexpected(read.error());
    return run_summary_value(read->report);
}

ToolOutcome report_html(const Json& arguments, const ToolContext& context) {
    if (auto names = check_argument_names(
            arguments, {"report_path", "html_path", "bars_path", "synthetic_bars"});
        !names) {
        return std::unexpected(names.error());
    }
    auto report_path = report_file(arguments, context.paths);
    if (!report_path) return std::unexpected(report_path.error());
    auto html_given = string_argument(arguments, "html_path");
    if (!html_given) return std::unexpected(html_given.error());
    if (!*html_given) return std::unexpected("argument 'html_path' is required");
    auto bars_given = string_argument(arguments, "bars_path");
    if (!bars_given) return std::unexpected(bars_given.error());
    auto synthetic = integer_argument(arguments, "synthetic_bars", kMinBarCount, kMaxBarCount);
    if (!synthetic) return std::unexpected(synthetic.error());
    if (*bars_given && *synthetic) {
        return std::unexpected("give at most one of 'bars_path' and 'synthetic_bars'");
    }
    std::optional<fs::path> bars_file;
    if (*bars_given) {
        auto file = context.paths.file_to_read("bars_path", **bars_given);
        if (!file) return std::unexpected(file.error());
        bars_file = std::move(*file);
    }
    auto html_path = context.paths.file_to_write("html_path", **html_given);
    if (!html_path) return std::unexpected(html_path.error());
    std::vector<fs::path> inputs = {*report_path};
    if (bars_file) inputs.push_back(*bars_file);
    const OutputPath page_file{"html_path", **html_given, *html_path, "page"};
    if (auto allowed = check_output_paths("page", inputs, {&page_file, 1}); !allowed) {
        return std::unexpected(allowed.error());
    }

    auto read = read_report_file(*report_path, {.keep_orders = false, .keep_curves = true});
    if (!read) return std::unexpected(read.error());
    PageContext page_context;
    BarSnapshot snapshot;
    if (*synthetic) {
        snapshot = generate_synthetic_bars(static_cast<std::size_t>(**synthetic));
        page_context.bars_source = "synthetic bars, " + std::to_string(**synthetic);
    } else if (bars_file) {
        auto table = read_bar_file(bars_file->string(), BarReadOptions{});
        if (!table) return std::unexpected(table.error());
        auto loaded =
            bar_snapshot_for(BacktestOptions{}, std::move(*table), bar_file_stem(**bars_given));
        if (!loaded) return std::unexpected("bars_path '" + **bars_given + "': " + loaded.error());
        snapshot = std::move(*loaded);
        page_context.bars_source = **bars_given;
    }
    std::optional<PageBars> bars;
    if (*synthetic || bars_file) {
        page_context.symbol = snapshot.symbol;
        page_context.timeframe_ms = snapshot.timeframe_ms;
        bars = PageBars{snapshot.bars, snapshot.timeframe_ms};
    }
    auto page = report_page(read->report, page_context, bars);
    if (!page) return std::unexpected("report_path: " + page.error());
    if (auto written = write_file_atomically(*html_path, *page); !written) {
        return std::unexpected(written.error());
    }
    return Json{{"html_path", html_path->string()},
                {"bytes", static_cast<std::uint64_t>(page->size())}};
}

}  // namespace

McpTool report_summary_tool() {
    return {
        "report_summary",
        "Summarise a saved report",
        "Reads a saved report file and answers with the same run summary the back-test tools "
        "give: status, metrics, warnings, the first and last 20 trades, monthly returns, run id "
        "and fingerprint.",
        {{"type", "object"},
         {"properties", {{"report_path", report_path_property()}}},
         {"required", {"report_path"}},
         {"additionalProperties", false}},
        run_summary_schema(),
        report_summary,
    };
}

McpTool report_html_tool() {
    return {
        "report_html",
        "Write a report page",
        "Writes a saved report as one self-contained HTML page (metric cards, equity and "
        "drawdown, candles with the fills, monthly returns, trades) that opens from disk in a "
        "browser without any network request. Give the bars the run used for the price chart: "
        "bars_path for a bar file, synthetic_bars for a synthetic run. Answers with the page's "
        "path and size.",
        {{"type", "object"},
         {"properties",
          {{"report_path", report_path_property()},
           {"html_path",
            {{"type", "string"}, {"description", "where to write the page, inside the root"}}},
           {"bars_path",
            {{"type", "string"}, {"description", "the bar file the run used, inside the root"}}},
           {"synthetic_bars",
            {{"type", "integer"},
             {"minimum", kMinBarCount},
             {"maximum", kMaxBarCount},
             {"description", "the bar count of a backtest_synthetic run"}}}}},
         {"required", {"report_path", "html_path"}},
         {"additionalProperties", false}},
        {{"type", "object"},
         {"properties",
          {{"html_path", {{"type", "string"}}}, {"bytes", {{"type", "integer"}, {"minimum", 0}}}}},
         {"required", {"html_path", "bytes"}}},
        report_html,
    };
}

}  // namespace quillmar
