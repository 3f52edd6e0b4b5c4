// `quillmar-backtest run` end to end: the program's exit code, its streams and the whole shape of
// the report it prints (every member in its order, the form of every value).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/test_paths.h"

namespace {

using Json = nlohmann::ordered_json;

// The exit code stays -1 unless the shell reports a normal exit.
struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ProgramResult run_program(const std::string& arguments) {
    const auto dir = std::filesystem::temp_directory_path();
    // The process id in both names keeps test processes that run at the same time from overwriting
    // each other's captures.
    const auto out = dir / ("quillmar_run_out_" + std::to_string(::getpid()));
    const auto err = dir / ("quillmar_run_err_" + std::to_string(::getpid()));
    // Changing to the source folder lets the tests name strategies as examples/ema_cross.lua. The
    // capture paths are built from the temporary folder, so the cd does not move them. `arguments`
    // goes to the shell as it is, so callers quote paths themselves.
    const std::string command = std::string("cd '") + quillmar::test_paths::kSourceDir + "' && '" +
                                quillmar::test_paths::kBacktestBin + "' " + arguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    ProgramResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    // Both captures are in memory by now, and removing them keeps the temporary folder from
    // filling up.
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

// A strategy file in the temporary folder, removed with the object.
class ScriptFile {
  public:
    ScriptFile(const std::string& name, const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                (name + "_" + std::to_string(::getpid()) + ".lua")) {
        // The temporary stream closes at the end of the statement, so the script is complete
        // before a program run can read it.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~ScriptFile() { std::filesystem::remove(path_); }
    // Already in single quotes, ready to be placed in the arguments of run_program().
    std::string path() const { return "'" + path_.string() + "'"; }

  private:
    std::filesystem::path path_;
};

// ordered_json keeps members in the order of the text, so this list shows the order in which the
// program wrote them. The default JSON type would sort them and hide a change.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

bool is_decimal(const Json& value) {
    // An optional minus, digits, a point and exactly eight more digits: "10000.00000000" passes,
    // "10000.0" does not. The value must also be a JSON string, so a bare number fails. The
    // expression is static because it is used for a great many values and is costly to build.
    static const std::regex form("-?[0-9]+\\.[0-9]{8}");
    return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

// The kinds of value that a layout can ask of a member; has_form() decides what each one accepts.
enum class Form {
    Decimal,
    DecimalOrNull,
    Integer,
    Number,
    NumberOrNull,
    String,
    StringOrNull,
    Side,
    IntegerOrNull,
    Boolean,
    Array,
    Object,
    ObjectOrNull
};

bool has_form(const Json& value, Form form) {
    switch (form) {
        case Form::Decimal:
            return is_decimal(value);
        case Form::DecimalOrNull:
            return value.is_null() || is_decimal(value);
        case Form::Integer:
            return value.is_number_integer();
        case Form::IntegerOrNull:
            return value.is_null() || value.is_number_integer();
        case Form::Number:
            // A value counts as a float only when it is written with a point or an exponent: 0.0
            // passes, while a plain 0 parses as an integer and fails. Null is accepted as well.
            return value.is_number_float() || value.is_null();
        case Form::NumberOrNull:
            return value.is_null() || value.is_number_float();
        case Form::String:
            return value.is_string();
        case Form::StringOrNull:
            return value.is_null() || value.is_string();
        case Form::Side:
            // Comparing a JSON value with text is false for any other type, so no separate type
            // check is needed.
            return value == "buy" || value == "sell";
        case Form::Boolean:
            return value.is_boolean();
        case Form::Array:
            return value.is_array();
        case Form::Object:
            return value.is_object();
        case Form::ObjectOrNull:
            return value.is_null() || value.is_object();
    }
    // Reached only by a value outside the enum. With no default case in the switch, compilers can
    // warn when a new form is not handled.
    return false;
}

using Layout = std::vector<std::pair<std::string, Form>>;

// `object` has exactly the members of `layout`, in its order, each of its form.
void expect_layout(const Json& object, const Layout& layout, const std::string& where) {
    // A failed ASSERT returns from this function only; the caller goes on with its next check.
    ASSERT_TRUE(object.is_object()) << where;
    std::vector<std::string> expected;
    for (const auto& [key, form] : layout) expected.push_back(key);
    // Comparing the whole key lists finds missing, extra and reordered members at once. It also
    // has to come before the loop below, where at() would throw for a missing key.
    ASSERT_EQ(keys_of(object), expected) << where;
    for (const auto& [key, form] : layout) {
        EXPECT_TRUE(has_form(object.at(key), form))
            << where << "." << key << " = " << object.at(key);
    }
}

// Checks an array element by element and adds the index to the location, so a failure reads like
// trades[2].fees. An empty array passes; a test that needs entries has to check for them itself.
void expect_each(const Json& array, const Layout& layout, const std::string& where) {
    ASSERT_TRUE(array.is_array()) << where;
    for (std::size_t i = 0; i < array.size(); ++i) {
        expect_layout(array[i], layout, where + "[" + std::to_string(i) + "]");
    }
}

// The order of the lines is part of the check, here and in the layouts below: a member added to
// the report needs a line at the same position. Money amounts are eight-digit decimal strings,
// while percentages and ratios are JSON floats.
const Layout kMetrics = {
    {"initial_capital", Form::Decimal},
    {"ending_equity", Form::Decimal},
    {"net_profit", Form::Decimal},
    {"return_percent", Form::Number},
    {"annual_return_percent", Form::NumberOrNull},
    {"max_drawdown", Form::Decimal},
    {"max_drawdown_percent", Form::Number},
    {"max_drawdown_duration_ms", Form::Integer},
    {"max_drawdown_recovery_ms", Form::IntegerOrNull},
    {"gross_profit", Form::Decimal},
    {"gross_loss", Form::Decimal},
    {"profit_factor", Form::NumberOrNull},
    {"win_rate", Form::NumberOrNull},
    {"trade_count", Form::Integer},
    {"winning_trades", Form::Integer},
    {"losing_trades", Form::Integer},
    {"breakeven_trades", Form::Integer},
    {"average_win", Form::Decimal},
    {"average_loss", Form::Decimal},
    {"payoff_ratio", Form::NumberOrNull},
    {"expectancy", Form::Decimal},
    {"average_r_multiple", Form::NumberOrNull},
    {"max_consecutive_wins", Form::Integer},
    {"max_consecutive_losses", Form::Integer},
    {"sharpe_ratio", Form::NumberOrNull},
    {"sortino_ratio", Form::NumberOrNull},
    {"fees", Form::Decimal},
    {"slippage_cost", Form::Decimal},
    {"exposure_percent", Form::Number},
    {"realized_pnl", Form::Decimal},
    {"unrealized_pnl", Form::Decimal},
};

// Side, kind, price and quantity may be null in an order event. In a fill, side, price and
// quantity must have values.
const Layout kOrderEvent = {
    {"order_id", Form::String},        {"entry_id", Form::StringOrNull},
    {"time_ms", Form::Integer},        {"bar_index", Form::Integer},
    {"status", Form::String},          {"side", Form::StringOrNull},
    {"kind", Form::StringOrNull},      {"price", Form::DecimalOrNull},
    {"quantity", Form::DecimalOrNull}, {"reason", Form::String},
};

const Layout kFill = {
    {"order_id", Form::String},
    {"entry_id", Form::StringOrNull},
    {"time_ms", Form::Integer},
    {"bar_index", Form::Integer},
    {"side", Form::Side},
    {"price", Form::Decimal},
    {"quantity", Form::Decimal},
    {"fee", Form::Decimal},
    {"slippage_cost", Form::Decimal},
};

// initial_risk and r_multiple may be null, each without regard to the other, as the layout does
// not tie them together.
const Layout kTrade = {
    {"entry_id", Form::String},
    {"entry_time_ms", Form::Integer},
    {"exit_time_ms", Form::Integer},
    {"side", Form::Side},
    {"quantity", Form::Decimal},
    {"entry_price", Form::Decimal},
    {"exit_price", Form::Decimal},
    {"realized_pnl", Form::Decimal},
    {"fees", Form::Decimal},
    {"mae", Form::Decimal},
    {"mfe", Form::Decimal},
    {"initial_risk", Form::DecimalOrNull},
    {"r_multiple", Form::NumberOrNull},
    {"exit_reason", Form::String},
};

const Layout kEquityPoint = {
    {"time_ms", Form::Integer},
    {"equity", Form::Decimal},
    {"cash", Form::Decimal},
    {"drawdown", Form::Decimal},
    {"drawdown_percent", Form::Number},
    {"position_size", Form::Decimal},
};

const Layout kBenchmarkPoint = {
    {"time_ms", Form::Integer}, {"equity", Form::Decimal}, {"return_percent", Form::Number}};

const Layout kMonthlyReturn = {
    {"year", Form::Integer}, {"month", Form::Integer}, {"return_percent", Form::Number}};

// Only the recovery time may be null; peak, trough and duration must be present in each episode.
const Layout kDrawdownEpisode = {
    {"peak_time_ms", Form::Integer},           {"trough_time_ms", Form::Integer},
    {"recovery_time_ms", Form::IntegerOrNull}, {"drawdown", Form::Decimal},
    {"drawdown_percent", Form::Number},        {"duration_ms", Form::Integer},
};

// Applied only when the report has an open position; otherwise the member is null.
const Layout kOpenPosition = {
    {"side", Form::Side},
    {"quantity", Form::Decimal},
    {"average_price", Form::Decimal},
    {"mark_price", Form::Decimal},
    {"unrealized_pnl", Form::Decimal},
};

// Fixes only the outer shape. expect_report_shape() looks further into the revision and the length
// of each series, but not into the drawings, tables or logs.
const Layout kRender = {
    {"revision", Form::Object}, {"series", Form::Array}, {"hlines", Form::Array},
    {"fills", Form::Array},     {"lines", Form::Array},  {"boxes", Form::Array},
    {"labels", Form::Array},    {"tables", Form::Array}, {"logs", Form::Array},
};

const Layout kRevision = {
    {"sequence", Form::Integer},
    {"trigger", Form::String},
    {"is_realtime", Form::Boolean},
    {"last_bar_time_ms", Form::IntegerOrNull},
};

// The top level of the report. Nested objects and arrays only have their kind checked here; their
// contents are compared with the layouts above in expect_report_shape().
const Layout kReport = {
    {"run_id", Form::String},
    {"fingerprint", Form::String},
    {"status", Form::String},
    {"metrics", Form::Object},
    {"orders", Form::Array},
    {"fills", Form::Array},
    {"trades", Form::Array},
    {"equity", Form::Array},
    {"benchmark", Form::Array},
    {"monthly_returns", Form::Array},
    {"drawdown_episodes", Form::Array},
    {"open_position", Form::ObjectOrNull},
    {"warnings", Form::Array},
    {"render", Form::Object},
    {"processed_bars", Form::Integer},
};

// `bars` is the number of bars the run is expected to have processed, which is less than the
// number asked for when the strategy stops early.
void expect_report_shape(const Json& report, std::uint64_t bars) {
    expect_layout(report, kReport, "report");
    // The fingerprint is 64 lowercase hexadecimal digits.
    EXPECT_TRUE(
        std::regex_match(report["fingerprint"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    // The run id is derived from the fingerprint: "bt_" and its first 20 digits, 23 characters in
    // all.
    EXPECT_EQ(report["run_id"], "bt_" + report["fingerprint"].get<std::string>().substr(0, 20));
    EXPECT_EQ(report["processed_bars"], bars);
    expect_layout(report["metrics"], kMetrics, "metrics");
    expect_each(report["orders"], kOrderEvent, "orders");
    expect_each(report["fills"], kFill, "fills");
    expect_each(report["trades"], kTrade, "trades");
    expect_each(report["equity"], kEquityPoint, "equity");
    // The equity curve has one point for each processed bar, whether or not anything was traded on
    // it.
    EXPECT_EQ(report["equity"].size(), bars);
    expect_each(report["benchmark"], kBenchmarkPoint, "benchmark");
    expect_each(report["monthly_returns"], kMonthlyReturn, "monthly_returns");
    expect_each(report["drawdown_episodes"], kDrawdownEpisode, "drawdown_episodes");
    if (!report["open_position"].is_null()) {
        expect_layout(report["open_position"], kOpenPosition, "open_position");
    }
    for (const Json& warning : report["warnings"]) {
        // A warning may leave out bar_index, but then the member is absent and not null. Both
        // lists also fix the order of the keys.
        const std::vector<std::string> with_bar = {"code", "message", "bar_index"};
        const std::vector<std::string> without_bar = {"code", "message"};
        const std::vector<std::string> keys = keys_of(warning);
        EXPECT_TRUE(keys == with_bar || keys == without_bar) << warning;
    }
    expect_layout(report["render"], kRender, "render");
    expect_layout(report["render"]["revision"], kRevision, "render.revision");
    for (const Json& series : report["render"]["series"]) {
        // The type is checked first because size() also answers for other JSON values: 0 for null
        // and 1 for a number or string.
        ASSERT_TRUE(series["values"].is_array());
        EXPECT_EQ(series["values"].size(), bars);
    }
}

TEST(RunCommand, ExampleStrategyPrintsACompleteReport) {
    // No bar count is given, so the default of 500 applies, which the shape check below expects.
    const ProgramResult result = run_program("run examples/ema_cross.lua");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    // parse() throws on malformed text or on anything that follows the document, and the framework
    // reports that as a failure.
    const Json report = Json::parse(result.out);
    expect_report_shape(report, 500);
    EXPECT_EQ(report["status"], "completed");
    // The example trades on the synthetic bars and ends flat after the liquidation.
    EXPECT_FALSE(report["fills"].empty());
    // More than one trade is needed for the order check below to mean something: a reused id could
    // only show up from the second entry on.
    EXPECT_GT(report["trades"].size(), 1u);
    // Each entry and close has an id of its own: none is refused as a reused terminal id.
    for (const Json& event : report["orders"]) EXPECT_NE(event["status"], "rejected") << event;
    EXPECT_TRUE(report["open_position"].is_null());
    EXPECT_EQ(report["metrics"]["initial_capital"], "10000.00000000");
    // Two-space pretty layout, byte-identical on a second run.
    EXPECT_EQ(result.out.substr(0, 14), "{\n  \"run_id\": ");
    // Compares the complete output, so a clock time or a random value anywhere in the report would
    // fail here.
    EXPECT_EQ(run_program("run examples/ema_cross.lua").out, result.out);
}

TEST(RunCommand, BarCountArgumentIsClamped) {
    // 1 is raised to the minimum of 2, a leading plus sign is accepted, and text that is not a
    // number falls back to the default of 500 instead of ending in an error.
    for (const auto& [argument, bars] :
         std::vector<std::pair<std::string, std::uint64_t>>{{"1", 2}, {"+42", 42}, {"abc", 500}}) {
        const ProgramResult result = run_program("run examples/ema_cross.lua " + argument);
        ASSERT_EQ(result.exit_code, 0) << argument << ": " << result.err;
        EXPECT_EQ(Json::parse(result.out)["processed_bars"], bars) << argument;
    }
}

TEST(RunCommand, StrategyFailingMidRunStillPrintsAReportAndExitsZero) {
    // The script raises an error when the bar index is 3. Indexes start at 0, so this happens on
    // the fourth bar.
    const ScriptFile script("failing", R"lua(
function manifest()
  strategy{ id = "test.failing", title = "Failing", history = 1 }
end

function on_bar(ctx)
  if ctx:bar_index() == 3 then error("broken on purpose") end
end
)lua");
    const ProgramResult result = run_program("run " + script.path() + " 10");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = Json::parse(result.out);
    // Ten bars were asked for, but bars 0 to 3 make four. The failing bar counts as processed, and
    // the equity curve and the series must have four entries as well.
    expect_report_shape(report, 4);
    EXPECT_EQ(report["status"], "failed");
    // The count is checked first, so that element 0 exists when it is read below.
    ASSERT_EQ(report["warnings"].size(), 1u);
    EXPECT_EQ(report["warnings"][0]["code"], "strategy.runtime");
    EXPECT_EQ(report["warnings"][0]["bar_index"], 3);
}

TEST(RunCommand, InspectionErrorsPrintTheInspectionAndExitOne) {
    // The script has on_bar but no manifest function, so it is turned down at inspection, before
    // any bar is run.
    const ScriptFile script("no_manifest", "function on_bar(ctx) end\n");
    const ProgramResult result = run_program("run " + script.path());
    EXPECT_EQ(result.exit_code, 1);
    const Json inspection = Json::parse(result.out);
    // Standard output carries the inspection in place of a report, so a caller has to look at the
    // exit code to know which of the two it is reading.
    EXPECT_EQ(keys_of(inspection),
              (std::vector<std::string>{"source_hash", "manifest", "diagnostics"}));
    EXPECT_EQ(inspection["diagnostics"][0]["code"], "strategy.manifest.missing");
}

TEST(RunCommand, UnreadableOrMissingStrategyFileIsReportedOnStandardError) {
    // A file that cannot be opened gives exit code 1 and leaves standard output empty. The text of
    // the error is not fixed, only that there is one.
    const ProgramResult missing = run_program("run /nonexistent/strategy.lua");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_FALSE(missing.err.empty());

    // A missing argument is a wrong command line and gives exit code 2, not 1; here the message is
    // compared in full.
    const ProgramResult no_path = run_program("run");
    EXPECT_EQ(no_path.exit_code, 2);
    EXPECT_EQ(no_path.err, "run: missing strategy file\n");
}

// --help and -h print the help on standard output, whatever follows; a strategy file of that
// name is still reached by its path.
TEST(RunCommand, HelpIsAskedForBeforeTheFileAndAFileNamedHelpStaysReachable) {
    // In the third form the 5 after --help is neither used as a bar count nor reported as an
    // error.
    for (const char* asked : {"run --help", "run -h", "run --help 5"}) {
        const ProgramResult help = run_program(asked);
        EXPECT_EQ(help.exit_code, 0) << asked;
        EXPECT_EQ(help.err, "") << asked;
        EXPECT_TRUE(
            help.out.starts_with("Back-test a strategy over synthetic bars and print the "
                                 "report.\nUsage: quillmar-backtest run "))
            << asked << ": " << help.out;
        EXPECT_NE(help.out.find("Exit codes:\n"), std::string::npos) << asked;
    }
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quillmar_run_help_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The file is literally named --help. Its full path begins with the folder, so the argument is
    // not mistaken for the option.
    std::ofstream(dir / "--help", std::ios::binary)
        << "function manifest() strategy{id = 'h', title = 'H'} end\nfunction on_bar(ctx) end\n";
    const ProgramResult file = run_program("run '" + (dir / "--help").string() + "' 3");
    // Removed before the assertions, so the folder is gone even when one of them ends the test.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(file.exit_code, 0) << file.err;
    // Three bars show that the file was run as a strategy and that the count after it was read.
    EXPECT_EQ(Json::parse(file.out)["processed_bars"], 3);
}

}  // namespace
