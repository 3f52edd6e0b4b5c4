// What the MCP tools answer with: documents of quillmar-backtest's own JSON writer taken into
// the protocol's JSON, and the run summary shared by the back-test and report tools.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "backtest/report/report.h"

namespace quillmar {

// Trades a summary shows from each end of the trade list.
inline constexpr std::size_t kSummaryTradesAtEachEnd = 20;

// The compact JSON text `document` (written by json::Writer) as a JSON value.
std::expected<nlohmann::json, std::string> document_value(std::string_view document);

// The summary of a report (report_json.h's digest with 20 trades at each end).
std::expected<nlohmann::json, std::string> run_summary_value(const BacktestReport& report);

// The output schema of a run summary; `report_path` and `time_limit_reached` are the calls'
// own additions.
nlohmann::json run_summary_schema();

}  // namespace quillmar
