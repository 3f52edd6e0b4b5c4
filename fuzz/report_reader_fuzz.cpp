// The report reader of the `report` command: the input is the saved report's text.
//
// Checked: a refusal says "not a report"; leaving the large ledgers out accepts and refuses the
// same texts with the same message; an accepted report written back reads back to the same text
// and the same equity outline.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backtest/report/report_json.h"
#include "backtest/report/report_reader.h"
#include "common/json/json_writer.h"
#include "fuzz_support.h"

namespace {

using namespace quillmar::fuzz;
using namespace quillmar;

std::string report_text(const BacktestReport& report) {
    json::Writer out(json::Layout::Compact);
    write_report(out, report);
    out.finish();
    return out.text();
}

bool same_outline(const EquityOutline& a, const EquityOutline& b) {
    return a.points == b.points && a.first_time_ms == b.first_time_ms &&
           a.last_time_ms == b.last_time_ms && a.smallest_step_ms == b.smallest_step_ms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Small enough that the fuzzer reaches the limit on a long token.
    ReportReadOptions options;
    options.max_token_bytes = 4096;
    const auto read = read_report_text(text, "report", options);

    ReportReadOptions lean = options;
    lean.keep_orders = false;
    lean.keep_curves = false;
    const auto lean_read = read_report_text(text, "report", lean);
    require(read.has_value() == lean_read.has_value());

    if (!read) {
        require(read.error().starts_with("report: not a report: "));
        require(read.error() == lean_read.error());
        return 0;
    }
    require(same_outline(read->equity, lean_read->equity));
    const std::string written = report_text(read->report);
    const auto again = read_report_text(written, "report");
    require(again.has_value());
    require(report_text(again->report) == written);
    require(same_outline(again->equity, read->equity));
    return 0;
}
