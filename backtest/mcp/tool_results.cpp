#include "backtest/mcp/tool_results.h"

#include "backtest/report/report_json.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"

namespace quillmar {

using Json = nlohmann::json;

std::expected<Json, std::string> document_value(std::string_view document) {
    auto value = json::read_json(document);
    if (!value) return std::unexpected("cannot take the result into an answer: " + value.error());
    return std::move(*value);
}

std::expected<Json, std::string> run_summary_value(const BacktestReport& report) {
    json::Writer out(json::Layout::Compact);
    write_report_digest(out, report, kSummaryTradesAtEachEnd);
    out.finish();
    return document_value(out.text());
}

Json run_summary_schema() {
    const Json array = {{"type", "array"}, {"items", {{"type", "object"}}}};
    const Json text = {{"type", "string"}};
    const Json count = {{"type", "integer"}, {"minimum", 0}};
    return {
        {"type", "object"},
        {"properties",
         {
             {"run_id", text},
             {"fingerprint", text},
             {"status", {{"type", "string"}, {"enum", {"completed", "failed", "canceled"}}}},
             {"metrics", {{"type", "object"}}},
             {"trade_count", count},
             {"first_trades", array},
             {"last_trades", array},
             {"monthly_returns", array},
             {"open_position", {{"type", {"object", "null"}}}},
             {"warnings", array},
             {"processed_bars", count},
             {"report_path",
              {{"type", "string"}, {"description", "where the whole report was written"}}},
             {"time_limit_reached",
              {{"type", "boolean"},
               {"description", "the run took too long and was cancelled (status canceled)"}}},
         }},
        {"required",
         {"run_id", "fingerprint", "status", "metrics", "trade_count", "first_trades",
          "last_trades", "monthly_returns", "open_position", "warnings", "processed_bars"}},
    };
}

}  // namespace quillmar
