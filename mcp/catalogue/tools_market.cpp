// market: bounded reads of the data a pane has already loaded; nothing here downloads.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

// Gives seven read-only tools over loaded data. Six take their arguments from `range_query`, so
// they share one way of selecting a range; the order book is a current state without a range and
// takes a level count instead.
std::vector<ToolEntry> market_tools() {
    using P = ToolProfile;
    // The number given to `range_query` is 5000 except for footprints, which get 200, as each of
    // their bars expands into many price levels. `market.get_bars` adds `history_job_id`, and the
    // rule that `from_ms` and `to_ms` must then be present stands in the description alone: the
    // schema notation has no conditional requirement. `levels` counts per side, so the default of
    // 50 can return up to 100 levels and the maximum of 200 up to 400.
    return {
        {"market.get_bars", P::read,
         "Get bounded OHLCV and order-flow bars from a pane's already-loaded snapshot. Optionally "
         "bind the exact range to a completed history research job; missing flow values are never "
         "synthesized as zero without quality metadata.",
         joined(range_query(5000),
                {
                    {"history_job_id", job_id(),
                     "Optional completed research.history job. When present, from_ms and to_ms "
                     "are required and must fit inside the job's still-retained complete K-line "
                     "coverage."},
                })},
        {"market.get_footprint", P::read,
         "Get bounded per-price footprint levels (buy, sell, delta, volume, counts and POC) from "
         "already-loaded tick-backed data.",
         range_query(200)},
        {"market.get_trades", P::read,
         "Get a bounded slice of already-loaded recent trades with timestamp, price, quantity and "
         "aggressor side.",
         range_query(5000)},
        {"market.get_orderbook",
         P::read,
         "Get the current already-loaded order book with bounded bid/ask levels, cumulative depth, "
         "spread, imbalance, exchange timestamp, and staleness evidence.",
         {
             {"levels", integer().range(1, 200).default_to(50),
              "Maximum price levels returned per side."},
             active_pane_argument(),
         }},
        {"market.get_liquidations", P::read,
         "Get bounded already-loaded force-order events with liquidated side, quantity, notional, "
         "range summary, and a liquidation-specific revision.",
         range_query(5000)},
        {"market.get_open_interest", P::read,
         "Get bounded, already-loaded open-interest samples for the selected pane without "
         "triggering a history download.",
         range_query(5000)},
        {"market.get_funding", P::read,
         "Get bounded settled funding samples plus the latest live funding estimate for the "
         "selected pane.",
         range_query(5000)},
    };
}

}  // namespace quillmar::mcp
