// analysis: the chart's own calculations (CVD, order splits, footprint signals, TPO, VWAP and
// volume profiles) over the same loaded snapshot the chart draws.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

namespace {

// How sessions are cut: their period, the opening time of day, and how many to return.
std::vector<ToolArgument> session_arguments(int max_sessions) {
    // Only `period` carries a default, so a caller that omits the opening time or `sessions` gets
    // no value from the schema, and the tool must decide for itself. Both ends of a range are
    // allowed: hour 0 and hour 23 pass, 24 does not. `max_sessions` becomes the `maximum` of
    // `sessions`: 60 for the TPO and volume profile tools, 120 for VWAP.
    return {
        {"period", one_of({"day", "week", "month", "quarter"}).default_to("day")},
        {"session_open_hour", integer().range(0, 23)},
        {"session_open_minute", integer().range(0, 59)},
        {"sessions", integer().range(1, max_sessions)},
    };
}

// The price rows of a profile and its value area.
std::vector<ToolArgument> profile_arguments() {
    // Rows are counted in whole ticks, while the value area is a `number`, so 68.5 passes and 49.9
    // or 90.5 does not. Neither argument has a default. The TPO and volume profile tools share
    // this list; VWAP leaves it out, so a change here alters two tools at once.
    return {
        {"ticks_per_row", integer().range(1, 1000)},
        {"value_area_pct", number().range(50, 90)},
    };
}

}  // namespace

// Builds the table afresh on each call. Entries are assembled from three kinds of parts: the local
// lists above, the helpers of `tool_arguments.h`, and arguments written in place; `joined`
// combines the lists. The parts of a joined pair can interleave by name, as `block_minutes`
// belongs before `period`, so their written sequence is not by itself the ascending order that
// `ToolEntry` asks for.
std::vector<ToolEntry> analysis_tools() {
    using P = ToolProfile;
    // No entry here gives a required list, so that field stays empty for these tools. A few values
    // depend on one another. `min_score` defaults to 58, which is also its lowest accepted value,
    // so a caller can raise the threshold but not go below it. The default of `sigmas`, `{1, 2}`,
    // turns into the JSON array [1, 2], which fits its own limits of at most 8 items, each from
    // 0.05 to 10. A default of `one_of` has to be one of its listed strings, so renaming a choice
    // means changing both places.
    return {
        {"analysis.get_cvd", P::read,
         "Calculate per-bar delta and cumulative volume delta from the same loaded snapshot used "
         "by the chart.",
         range_query(5000)},
        {"analysis.get_order_splits", P::read,
         "Read bounded TWAP/VWAP-like parent-order suspicions reconstructed from public aggressor "
         "trades. Scores are heuristic patterns, never participant identity or calibrated "
         "probability.",
         joined(range_query(80),
                {
                    {"algorithm", one_of({"all", "twap", "vwap"}).default_to("all")},
                    {"include_children", boolean().default_to(false),
                     "Include the exact public prints supporting each suspicion."},
                    {"min_score", integer().range(58, 100).default_to(58),
                     "Minimum heuristic pattern score. This is not a probability."},
                    {"side", one_of({"all", "buy", "sell"}).default_to("all"),
                     "Public aggressor side."},
                    {"status", one_of({"all", "confirmed", "completed"}).default_to("all")},
                })},
        {"analysis.get_footprint_signals",
         P::read,
         "Run the renderer's exact footprint absorption and extreme zero-print detectors over up "
         "to 500 loaded bars. Zero prints are reported explicitly and are not mislabeled as "
         "generic exhaustion.",
         {
             {"bars", integer().range(1, 500).default_to(100),
              "Newest matching loaded bars to analyze."},
             {"extreme_rows", integer().range(1, 10).default_to(3),
              "Rows inward from each bar extreme eligible for absorption."},
             from_ms_argument(),
             {"include_zero_prints", boolean().default_to(true)},
             {"min_share_pct", integer().range(1, 90).default_to(15),
              "Minimum percent of the bar's footprint volume at an eligible absorption level."},
             {"min_zero_stacked", integer().range(1, 10).default_to(3),
              "Minimum consecutive one-sided zero-print levels at an extreme."},
             active_pane_argument(),
             to_ms_argument(),
         }},
        {"analysis.get_tpo", P::read,
         "Calculate TPO/Market Profile sessions with POC, VAH, VAL, IB, poor highs/lows, single "
         "prints and optional detailed blocks.",
         joined(joined(session_arguments(60), profile_arguments()),
                {
                    {"block_minutes", integer().range(1, 1440)},
                    {"include_blocks", boolean().default_to(false),
                     "Return every TPO block. Leave false for a token-efficient price-row "
                     "summary."},
                    active_pane_argument(),
                })},
        {"analysis.get_vwap", P::read,
         "Calculate session VWAP, weighted deviation and sigma bands for day/week/month/quarter "
         "sessions.",
         joined(session_arguments(120),
                {
                    {"from_ms", integer().at_least(0)},
                    {"limit", integer().range(1, 5000)},
                    active_pane_argument(),
                    {"sigmas", array_of(number().range(0.05, 10)).max_items(8).default_to({1, 2})},
                    {"source", one_of({"open", "high", "low", "close", "hl2", "hlc3", "ohlc4"})
                                   .default_to("hlc3")},
                    {"to_ms", integer().at_least(0)},
                })},
        {"analysis.get_volume_profile", P::read,
         "Calculate session volume profiles with rows, POC, VAH, VAL and extension touch times "
         "using footprint or K-line allocation.",
         joined(joined(session_arguments(60), profile_arguments()),
                {
                    {"data_mode", one_of({"footprint", "kline"}).default_to("footprint")},
                    active_pane_argument(),
                    {"unit", one_of({"usd", "coin"}).default_to("usd")},
                })},
    };
}

}  // namespace quillmar::mcp
