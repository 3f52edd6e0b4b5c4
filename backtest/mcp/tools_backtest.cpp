// backtest_synthetic, backtest_data and sweep: the back-tests of `run`, `backtest` and `sweep`,
// answered with a run summary (or the best rows) instead of the whole report, which goes to a
// file when the call asks for one.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "backtest/engine/run_backtest.h"
#include "backtest/mcp/run_limit.h"
#include "backtest/mcp/tool_arguments.h"
#include "backtest/mcp/tool_results.h"
#include "backtest/mcp/tools.h"
#include "backtest/report/report_json.h"
#include "backtest/setup/backtest_options.h"
#include "backtest/setup/backtest_setup.h"
#include "backtest/setup/bar_count.h"
#include "backtest/sweep/sweep_output.h"
#include "backtest/sweep/sweep_run.h"
#include "common/atomic_file.h"
#include "common/json/json_writer.h"
#include "common/text_file.h"
#include "market/bar_file.h"
#include "market/synthetic_bars.h"
#include "scripts/strategy/inspection.h"
#include "scripts/strategy/parameters.h"

namespace quillmar {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The strategy of a run, inspected; the run needs its manifest and its hash.
struct RunnableStrategy {
    StrategyText text;
    StrategyInspection inspection;

    InspectedStrategy identity() const {
        return {text.source, inspection.manifest.id, inspection.manifest.title,
                inspection.source_hash};
    }
};

std::string diagnostic_line(const Diagnostic& diagnostic) {
    std::string line = diagnostic.code + ": " + diagnostic.message;
    if (diagnostic.line) line += " (line " + std::to_string(*diagnostic.line) + ")";
    return line;
}

// A strategy whose inspection finds an error does not run; the error says why.
std::expected<RunnableStrategy, std::string> runnable_strategy(const Json& arguments,
                                                               const PathSandbox& paths) {
    auto text = strategy_argument(arguments, paths);
    if (!text) return std::unexpected(text.error());
    StrategyInspection inspection =
        inspect_strategy(text->source, ScriptLimits{}, ScriptPrint::Silent);
    if (has_error(inspection.diagnostics)) {
        std::string message = "the strategy has errors, so it did not run:";
        for (const Diagnostic& diagnostic : inspection.diagnostics) {
            if (diagnostic.severity == DiagnosticSeverity::Error) {
                message += "\n" + diagnostic_line(diagnostic);
            }
        }
        return std::unexpected(message);
    }
    return RunnableStrategy{std::move(*text), std::move(inspection)};
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Where the whole report goes, opened before the run so that an unusable place fails at once.
struct ReportTarget {
    AtomicFile file;
    fs::path path;
};

std::expected<std::optional<ReportTarget>, std::string> report_target(
    const Json& arguments, const PathSandbox& paths,
    std::initializer_list<const fs::path*> inputs) {
    auto given = string_argument(arguments, "report_path");
    if (!given) return std::unexpected(given.error());
    if (!*given) return std::nullopt;
    auto path = paths.file_to_write("report_path", **given);
    if (!path) return std::unexpected(path.error());
    for (const fs::path* input : inputs) {
        if (input != nullptr && same_file(*path, *input)) {
            return std::unexpected("report_path '" + **given +
                                   "' is an input of this run; write the report elsewhere");
        }
    }
    auto file = AtomicFile::create(path->string());
    if (!file) return std::unexpected(file.error());
    return ReportTarget{std::move(*file), std::move(*path)};
}

// Runs the back-test under `limit` and answers with its summary, the report written first when
// a target is given.
ToolOutcome run_and_summarise(const BacktestSpec& spec, std::string_view source,
                              const BarSnapshot& snapshot, const RunLimit& limit,
                              std::optional<ReportTarget> target) {
    std::atomic<std::uint64_t> processed{0};
    RunObservers observers;
    // Standard output carries the protocol: nothing the strategy prints may reach it.
    observers.print = ScriptPrint::Silent;
    auto report = run_backtest(spec, source, snapshot, limit.flag(), processed, observers);
    if (!report) return std::unexpected(report.error());
    auto summary = run_summary_value(*report);
    if (!summary) return summary;
    if (target) {
        print_report(target->file.stream(), *report);
        if (auto written = target->file.commit(); !written) return std::unexpected(written.error());
        (*summary)["report_path"] = target->path.string();
    }
    if (limit.time_limit_reached()) (*summary)["time_limit_reached"] = true;
    return summary;
}

Json report_path_property() {
    return {{"type", "string"},
            {"description",
             "write the whole report (JSON, as the backtest command prints it) to this file "
             "inside the root; the answer stays a summary"}};
}

std::string seconds_text(std::chrono::milliseconds limit) {
    return std::to_string(limit.count() / 1000) + " s";
}

ToolOutcome backtest_synthetic(const Json& arguments, const ToolContext& context) {
    if (auto names = check_argument_names(arguments, {"source", "path", "bars", "report_path"});
        !names) {
        return std::unexpected(names.error());
    }
    auto bars = integer_argument(arguments, "bars", kMinBarCount, kMaxBarCount);
    if (!bars) return std::unexpected(bars.error());
    auto strategy = runnable_strategy(arguments, context.paths);
    if (!strategy) return std::unexpected(strategy.error());
    auto target = report_target(arguments, context.paths,
                                {strategy->text.file ? &*strategy->text.file : nullptr});
    if (!target) return std::unexpected(target.error());

    const BarSnapshot snapshot = generate_synthetic_bars(
        bars->has_value() ? static_cast<std::size_t>(**bars) : kDefaultBarCount);
    const InspectedStrategy identity = strategy->identity();
    const BacktestSpec spec =
        cli_backtest_spec(identity.id, identity.title, identity.source_hash, snapshot);
    const RunLimit limit(context.cancel, context.run_time_limit);
    return run_and_summarise(spec, identity.source, snapshot, limit, std::move(*target));
}

// The backtest command's options, named as fields: `fee-bps` is `fee_bps`.
std::string field_name(std::string_view option) {
    std::string name(option);
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

// A value as the command line would have given it: strings as they are, numbers by their JSON
// text, booleans as true or false.
std::optional<std::string> option_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return std::nullopt;
}

std::vector<std::string> data_field_names() {
    std::vector<std::string> names = {"source",    "path",   "bars_path",
                                      "spec_path", "params", "report_path"};
    for (const BacktestOptionInfo& info : backtest_option_infos()) {
        if (info.name != "param") names.push_back(field_name(info.name));
    }
    return names;
}

// The options of a call: the spec file's, with the fields laid over them.
std::expected<BacktestOptions, std::string> data_options(const Json& arguments,
                                                         const PathSandbox& paths,
                                                         std::optional<fs::path>& spec_file) {
    BacktestOptions given;
    for (const BacktestOptionInfo& info : backtest_option_infos()) {
        if (info.name == "param") continue;
        const std::string name = field_name(info.name);
        const auto member = arguments.find(name);
        if (member == arguments.end()) continue;
        const auto text = member->is_boolean() ? std::nullopt : option_text(*member);
        if (!text) return std::unexpected("argument '" + name + "' must be a string or a number");
        if (auto applied = apply_backtest_option(given, info.name, *text); !applied) {
            // The message names the command-line flag; the client knows the field.
            std::string_view why = applied.error();
            const std::string flag = "--" + std::string(info.name) + ": ";
            if (why.starts_with(flag)) why.remove_prefix(flag.size());
            return std::unexpected(name + ": " + std::string(why));
        }
    }
    if (const auto params = arguments.find("params"); params != arguments.end()) {
        if (!params->is_object()) {
            return std::unexpected("argument 'params' must be an object of input ids and values");
        }
        for (const auto& [id, value] : params->items()) {
            const auto text = option_text(value);
            if (!text) {
                return std::unexpected("params." + id + " must be a string, a number or a boolean");
            }
            given.params[id] = *text;
        }
    }
    auto spec_path = string_argument(arguments, "spec_path");
    if (!spec_path) return std::unexpected(spec_path.error());
    if (!*spec_path) return given;
    auto file = paths.file_to_read("spec_path", **spec_path);
    if (!file) return std::unexpected(file.error());
    auto text = read_text_file(file->c_str());
    if (!text) return std::unexpected("spec_path '" + **spec_path + "': " + text.error());
    auto from_file = backtest_options_from_json(*text, **spec_path);
    if (!from_file) return std::unexpected(from_file.error());
    spec_file = std::move(*file);
    return merge_backtest_options(std::move(*from_file), given);
}

ToolOutcome backtest_data(const Json& arguments, const ToolContext& context) {
    const std::vector<std::string> names = data_field_names();
    if (auto checked = check_argument_names(arguments, {names.begin(), names.end()}); !checked) {
        return std::unexpected(checked.error());
    }
    auto bars_given = string_argument(arguments, "bars_path");
    if (!bars_given) return std::unexpected(bars_given.error());
    if (!*bars_given) return std::unexpected("argument 'bars_path' is required");
    auto bars_file = context.paths.file_to_read("bars_path", **bars_given);
    if (!bars_file) return std::unexpected(bars_file.error());
    std::optional<fs::path> spec_file;
    auto options = data_options(arguments, context.paths, spec_file);
    if (!options) return std::unexpected(options.error());
    auto strategy = runnable_strategy(arguments, context.paths);
    if (!strategy) return std::unexpected(strategy.error());
    const StrategyManifest& manifest = strategy->inspection.manifest;
    // Parameters are checked before the bars are read: a typo should not wait for a large file.
    if (auto rejected = resolve_params(manifest, typed_params(options->params, manifest));
        !rejected.empty()) {
        std::string message = "the parameters do not fit the strategy:";
        for (const Diagnostic& diagnostic : rejected) message += "\n" + diagnostic.message;
        return std::unexpected(message);
    }
    auto target = report_target(arguments, context.paths,
                                {strategy->text.file ? &*strategy->text.file : nullptr, &*bars_file,
                                 spec_file ? &*spec_file : nullptr});
    if (!target) return std::unexpected(target.error());

    // The limit covers the reading of the bars too.
    const RunLimit limit(context.cancel, context.run_time_limit);
    const SnapshotTimeZone zone = options->time_zone.value_or(SnapshotTimeZone{});
    auto table = read_bar_file(bars_file->string(), BarReadOptions{zone, &limit.flag()});
    if (!table) {
        if (limit.time_limit_reached()) {
            return std::unexpected("reading the bars took longer than the time limit of " +
                                   seconds_text(context.run_time_limit));
        }
        return std::unexpected(table.error());
    }
    // The symbol defaults to the file's name as the client gave it, as `backtest --bars` does.
    auto snapshot = bar_snapshot_for(*options, std::move(*table), bar_file_stem(**bars_given));
    if (!snapshot) return std::unexpected("bars_path '" + **bars_given + "': " + snapshot.error());
    auto spec = backtest_spec_for(*options, strategy->identity(), manifest, *snapshot, "csv");
    if (!spec) return std::unexpected(spec.error());
    return run_and_summarise(*spec, strategy->text.source, *snapshot, limit, std::move(*target));
}

Json data_input_schema() {
    Json properties = strategy_schema_properties();
    properties["bars_path"] = {
        {"type", "string"},
        {"description",
         "the bar file inside the root: CSV with a header row (time, open, high, low, close, "
         "volume, ...), a .gz of one, or an exchange's 12-column kline file"}};
    properties["spec_path"] = {
        {"type", "string"},
        {"description", "a BacktestSpec JSON file inside the root; the fields below override it"}};
    properties["params"] = {{"type", "object"},
                            {"description", "strategy inputs by id, e.g. {\"fast\": 12}"},
                            {"additionalProperties", {{"type", {"string", "number", "boolean"}}}}};
    properties["report_path"] = report_path_property();
    for (const BacktestOptionInfo& info : backtest_option_infos()) {
        if (info.name == "param") continue;
        properties[field_name(info.name)] = {
            {"type", {"string", "number"}},
            {"description", std::string(info.value_name) + ": " + std::string(info.help)}};
    }
    return {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", {"bars_path"}},
            {"additionalProperties", false}};
}

constexpr std::int64_t kDefaultSweepTop = 10;
constexpr std::int64_t kMaxSweepTop = 1000;

// A grid member as the `--grid` option's SPEC: a list of values, or a range text "5..30:5".
std::expected<GridOption, std::string> grid_option(const std::string& id, const Json& values) {
    if (values.is_string()) return GridOption{id, values.get<std::string>()};
    if (!values.is_array() || values.empty()) {
        return std::unexpected("grid." + id +
                               " must be a non-empty list of values or a range text such as "
                               "\"5..30:5\"");
    }
    std::string spec;
    for (const Json& value : values) {
        const auto text = option_text(value);
        // A comma would split one value into two in the option's list form.
        if (!text || text->empty() || text->find(',') != std::string::npos) {
            return std::unexpected("grid." + id +
                                   " holds a value that is not a number, a boolean or a text "
                                   "without commas");
        }
        if (!spec.empty()) spec += ',';
        spec += *text;
    }
    return GridOption{id, std::move(spec)};
}

std::vector<std::string> sweep_field_names() {
    std::vector<std::string> names = data_field_names();
    std::erase(names, "bars_path");
    std::erase(names, "report_path");
    for (const char* name :
         {"bars_path", "synthetic_bars", "grid", "sort", "top", "jobs", "out_path"}) {
        names.emplace_back(name);
    }
    return names;
}

ToolOutcome sweep(const Json& arguments, const ToolContext& context) {
    const std::vector<std::string> names = sweep_field_names();
    if (auto checked = check_argument_names(arguments, {names.begin(), names.end()}); !checked) {
        return std::unexpected(checked.error());
    }
    auto strategy = strategy_argument(arguments, context.paths);
    if (!strategy) return std::unexpected(strategy.error());
    SweepRequest request;
    request.source = strategy->source;
    request.strategy_name =
        strategy->file ? strategy->file->filename().string() : std::string("source");

    auto bars_given = string_argument(arguments, "bars_path");
    if (!bars_given) return std::unexpected(bars_given.error());
    auto synthetic = integer_argument(arguments, "synthetic_bars", kMinBarCount, kMaxBarCount);
    if (!synthetic) return std::unexpected(synthetic.error());
    std::optional<fs::path> bars_file;
    if (bars_given->has_value() == synthetic->has_value()) {
        return std::unexpected("give either 'bars_path' or 'synthetic_bars'");
    }
    if (*bars_given) {
        auto file = context.paths.file_to_read("bars_path", **bars_given);
        if (!file) return std::unexpected(file.error());
        bars_file = *file;
        request.bars = SweepBarFile{file->string()};
    } else {
        request.bars = SweepSyntheticBars{static_cast<std::size_t>(**synthetic)};
    }

    std::optional<fs::path> spec_file;
    auto options = data_options(arguments, context.paths, spec_file);
    if (!options) return std::unexpected(options.error());
    request.options = std::move(*options);

    const auto grid = arguments.find("grid");
    if (grid == arguments.end() || !grid->is_object() || grid->empty()) {
        return std::unexpected(
            "argument 'grid' is required: an object of input ids and their values, e.g. "
            "{\"fast\": [5, 8, 13], \"slow\": \"20..40:10\"}");
    }
    for (const auto& [id, values] : grid->items()) {
        auto option = grid_option(id, values);
        if (!option) return std::unexpected(option.error());
        request.grid.push_back(std::move(*option));
    }
    auto sort = string_argument(arguments, "sort");
    if (!sort) return std::unexpected(sort.error());
    if (*sort) {
        auto parsed = parse_sweep_sort(**sort);
        if (!parsed) return std::unexpected("sort: " + parsed.error());
        request.sort = *parsed;
    }
    auto top = integer_argument(arguments, "top", 1, kMaxSweepTop);
    if (!top) return std::unexpected(top.error());
    auto jobs = integer_argument(arguments, "jobs", 1, 256);
    if (!jobs) return std::unexpected(jobs.error());
    if (*jobs) request.jobs = static_cast<unsigned>(**jobs);

    auto out_given = string_argument(arguments, "out_path");
    if (!out_given) return std::unexpected(out_given.error());
    std::optional<fs::path> out_path;
    if (*out_given) {
        auto path = context.paths.file_to_write("out_path", **out_given);
        if (!path) return std::unexpected(path.error());
        if (auto format = sweep_file_format(path->string()); !format) {
            return std::unexpected("out_path: " + format.error());
        }
        for (const fs::path* input :
             {strategy->file ? &*strategy->file : nullptr, bars_file ? &*bars_file : nullptr,
              spec_file ? &*spec_file : nullptr}) {
            if (input != nullptr && same_file(*path, *input)) {
                return std::unexpected("out_path '" + **out_given +
                                       "' is an input of this sweep; write the rows elsewhere");
            }
        }
        out_path = std::move(*path);
    }

    // The limit covers the whole sweep: once it is reached no combination starts, and the rows
    // done so far are the answer, marked incomplete.
    const RunLimit limit(context.cancel, context.run_time_limit);
    SweepProgress progress;
    auto result = run_sweep(request, limit.flag(), progress);
    if (!result) return std::unexpected(result.error().message);
    if (out_path) {
        if (auto written = write_sweep_file(out_path->string(), *result); !written) {
            return std::unexpected(written.error());
        }
    }
    const std::size_t rows_done = result->rows.size();
    const std::size_t shown =
        std::min<std::size_t>(rows_done, static_cast<std::size_t>(top->value_or(kDefaultSweepTop)));
    result->rows.resize(shown);
    json::Writer out(json::Layout::Compact);
    write_sweep_json(out, *result);
    out.finish();
    auto answer = document_value(out.text());
    if (!answer) return answer;
    (*answer)["rows_done"] = rows_done;
    if (out_path) (*answer)["out_path"] = out_path->string();
    if (limit.time_limit_reached()) (*answer)["time_limit_reached"] = true;
    return answer;
}

Json sweep_input_schema() {
    Json schema = data_input_schema();
    Json& properties = schema["properties"];
    properties.erase("report_path");
    properties["bars_path"]["description"] =
        "the bar file inside the root (give this or synthetic_bars)";
    properties["synthetic_bars"] = {
        {"type", "integer"},
        {"minimum", kMinBarCount},
        {"maximum", kMaxBarCount},
        {"description", "sweep over the synthetic bars of a run of this many bars instead"}};
    properties["grid"] = {
        {"type", "object"},
        {"description",
         "the swept inputs by id, each a list of values or a range text \"5..30\" or "
         "\"5..30:5\"; the sweep is their cross product, at most 100000 combinations"},
        {"additionalProperties",
         {{"anyOf",
           {{{"type", "string"}},
            {{"type", "array"},
             {"minItems", 1},
             {"items", {{"type", {"string", "number", "boolean"}}}}}}}}}};
    properties["sort"] = {{"type", "string"},
                          {"description",
                           "the metric the rows are sorted by, optionally METRIC:asc or "
                           "METRIC:desc (default net_profit, best first)"}};
    properties["top"] = {
        {"type", "integer"},
        {"minimum", 1},
        {"maximum", kMaxSweepTop},
        {"description", "how many of the best rows the answer holds (default 10)"}};
    properties["jobs"] = {{"type", "integer"},
                          {"minimum", 1},
                          {"maximum", 256},
                          {"description", "worker threads (default: one per core)"}};
    properties["out_path"] = {
        {"type", "string"},
        {"description", "also write every row to this .csv or .json file inside the root"}};
    schema["required"] = {"grid"};
    return schema;
}

Json sweep_output_schema() {
    const Json count = {{"type", "integer"}, {"minimum", 0}};
    return {{"type", "object"},
            {"properties",
             {{"complete", {{"type", "boolean"}}},
              {"combinations", count},
              {"rows_done", count},
              {"sort", {{"type", "string"}}},
              {"inputs", {{"type", "array"}, {"items", {{"type", "string"}}}}},
              {"rows", {{"type", "array"}, {"items", {{"type", "object"}}}}},
              {"out_path", {{"type", "string"}}},
              {"time_limit_reached", {{"type", "boolean"}}}}},
            {"required", {"complete", "combinations", "rows_done", "sort", "inputs", "rows"}}};
}

}  // namespace

McpTool backtest_synthetic_tool() {
    Json properties = strategy_schema_properties();
    properties["bars"] = {{"type", "integer"},
                          {"minimum", kMinBarCount},
                          {"maximum", kMaxBarCount},
                          {"description", "how many synthetic bars (default 500)"}};
    properties["report_path"] = report_path_property();
    return {
        "backtest_synthetic",
        "Back-test on synthetic bars",
        "Back-tests a strategy over the deterministic synthetic bars `quillmar-backtest run` "
        "uses (one-minute DEMOUSDT bars from 2023-11-14 22:13:20 UTC) and answers with the run "
        "summary: "
        "status, metrics, warnings, the first and last 20 trades, monthly returns, run id and "
        "fingerprint. A run is cancelled after the server's time limit and reports status "
        "canceled.",
        {{"type", "object"},
         {"properties", std::move(properties)},
         {"additionalProperties", false}},
        run_summary_schema(),
        backtest_synthetic,
    };
}

McpTool backtest_data_tool() {
    return {
        "backtest_data",
        "Back-test on a bar file",
        "Back-tests a strategy over the user's own bar file with every option of "
        "`quillmar-backtest backtest` as a field, and answers with the run summary. The same "
        "inputs give the same run id and report as the command.",
        data_input_schema(),
        run_summary_schema(),
        backtest_data,
    };
}

McpTool sweep_tool() {
    return {
        "sweep",
        "Sweep a parameter grid",
        "Back-tests a strategy once per combination of a grid of its inputs, on every core, over "
        "a bar file or synthetic bars, with every option of backtest_data applied to each run, "
        "and answers with the combination count and the best rows (the swept inputs, net profit, "
        "return, drawdown, Sharpe and Sortino ratios, profit factor, trades, win rate, exposure, "
        "status and run id). The rows equal the sweep command's. A sweep that reaches the "
        "server's time limit stops and answers with the rows done, marked incomplete.",
        sweep_input_schema(),
        sweep_output_schema(),
        sweep,
    };
}

}  // namespace quillmar
