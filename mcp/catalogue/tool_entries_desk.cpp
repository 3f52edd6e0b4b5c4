// Tools 1 to 33: application, workspace, context, paper trading, market data and analysis.
#include "mcp/catalogue/tool_entries.h"

namespace quillmar::mcp {

namespace {

using P = ToolProfile;

// Argument descriptions shared by many tools, written once so that they cannot drift apart.
constexpr std::string_view active_pane = "Stable pane ID. Omit to use the active pane.";
constexpr std::string_view from_bound = "Inclusive UTC epoch-millisecond lower bound.";
constexpr std::string_view to_bound = "Inclusive UTC epoch-millisecond upper bound.";
constexpr std::string_view newest_records = "Newest matching records to return.";
constexpr std::string_view paper_revision =
    "Revision returned by paper.account.get, paper.positions.list, paper.orders.list, or "
    "paper.risk.preview.";
constexpr std::string_view paper_key =
    "Unique key used to protect a retry of this exact Paper mutation.";
constexpr std::string_view emergency_key =
    "Unique key used to protect a retry of this exact emergency mutation.";
constexpr std::string_view order_pane =
    "Stable pane ID whose exact instrument will receive the simulated order.";
constexpr std::string_view limit_price =
    "Required for limit orders and rejected for invalid or non-positive values.";
constexpr std::string_view one_way_only = "Agent Paper v2 intentionally excludes hedge mode.";
constexpr std::string_view size_in_unit = "Order size expressed in size_unit.";
constexpr std::string_view stop_required =
    "Required by the agent policy whenever the order adds exposure.";

constexpr std::string_view hex64 = "^[a-f0-9]{64}$";

// The four arguments of a bounded range query over loaded records.
std::vector<ToolArgument> range_query(int max_limit) {
    return {
        {"from_ms", integer().at_least(0), from_bound},
        {"limit", integer().range(1, max_limit), newest_records},
        {"pane_id", integer().at_least(1), active_pane},
        {"to_ms", integer().at_least(0), to_bound},
    };
}

ArgSchema session_period() {
    return one_of({"day", "week", "month", "quarter"}).default_to("day");
}

}  // namespace

std::vector<ToolEntry> desk_and_market_tools() {
    return {
        // 1
        {"app.get_capabilities", P::read,
         "List the market, analytics, strategy, and paper-trading methods supported by this "
         "running "
         "Quillmar build."},
        // 2
        {"workspace.get", P::read,
         "Get the active local workspace, its stable pane IDs, symbols, timeframes, and active "
         "pane."},
        // 3
        {"context.get_workspace_snapshot",
         P::read,
         "Capture token-efficient summaries for up to 16 time-based market panes in one UI-thread "
         "snapshot, with a joint revision and explicit last-bar alignment evidence.",
         {
             {"bars", integer().range(1, 500).default_to(100),
              "Newest loaded bars aggregated independently for each pane."},
             {"pane_ids", array_of(integer().at_least(1)).items(1, 16).unique(),
              "Stable time-based market pane IDs returned by workspace.get. Omit to include every "
              "queryable pane."},
         }},
        // 4
        {"paper.account.get", P::read,
         "Read the active simulated account, optimistic-lock revision, account metrics, user-owned "
         "safety policy, and persistent daily-loss/drawdown/loss-streak/entry-frequency circuit "
         "state. This never accesses a live broker."},
        // 5
        {"paper.health.get",
         P::read,
         "Read the host-owned Paper entry gates for one explicitly selected pane: "
         "simulated-channel "
         "connection, replay state, persistent kill switch and circuit, selected-market freshness, "
         "plus strategy-runner and durable-outbox status. This is read-only and never accesses a "
         "live broker.",
         {
             {"pane_id", integer().at_least(1),
              "Stable pane ID whose exact market will be evaluated for Paper entry freshness."},
         },
         {"pane_id"}},
        // 6
        {"paper.positions.list", P::read,
         "List open positions in the active simulated account with mark price, unrealized PnL, "
         "protection, and the same revision used by paper mutations."},
        // 7
        {"paper.orders.list", P::read,
         "List working orders in the active simulated account. Filled entries are represented "
         "through positions; this never accesses live orders."},
        // 8
        {"paper.audit.list",
         P::read,
         "Read the newest bounded Paper decision and mutation audit entries retained in this "
         "desktop "
         "session. Idempotency keys are intentionally omitted.",
         {
             {"limit", integer().range(1, 200).default_to(50)},
         }},
        // 9
        {"paper.incidents.list",
         P::read,
         "Read the newest bounded, persistent Paper operating incidents: durability uncertainty, "
         "circuit latches, execution-channel loss, runner fail-closed pauses, and runner-market "
         "freshness. This is read-only and never resets, resumes, or trades.",
         {
             {"limit", integer().range(1, 200).default_to(50)},
         }},
        // 10
        {"paper.kill_switch.get", P::read,
         "Read whether new agent Paper entries are enabled for the active simulated account. The "
         "halt persists across restarts; cancel and reduce-only close remain available."},
        // 11
        {"paper.kill_switch.engage",
         P::destructive,
         "Persistently block new agent Paper entries for the active simulated account and cancel "
         "working non-reduce-only Paper orders. Only the desktop user can disengage it; cancel and "
         "close remain available.",
         {
             {"idempotency_key", string().length(8, 128), emergency_key},
         },
         {"idempotency_key"}},
        // 12
        {"paper.risk.preview",
         P::read,
         "Normalize a proposed simulated order and evaluate it against account funds plus the "
         "non-bypassable, user-configured MCP Paper Safety Policy v3 and account circuit breakers "
         "without changing state.",
         {
             {"kind", one_of({"market", "limit"})},
             {"limit_price", number().above(0), limit_price},
             {"pane_id", integer().at_least(1), order_pane},
             {"position_mode", one_of({"one_way"}).default_to("one_way"), one_way_only},
             {"side", one_of({"buy", "sell"})},
             {"size", number().above(0), size_in_unit},
             {"size_unit", one_of({"qty", "notional", "margin", "lot"})},
             {"stop_loss", number().above(0), stop_required},
             {"take_profit", number().above(0)},
         },
         {"pane_id", "side", "kind", "size", "size_unit"}},
        // 13
        {"paper.orders.submit",
         P::write,
         "Submit one order to the active simulated account only after the same risk preview "
         "passes. "
         "Requires optimistic locking and an idempotency key; never routes to a live broker.",
         {
             {"expected_market", string().length(1, 255),
              "Exact market string returned by paper.risk.preview; prevents a reused pane_id from "
              "silently trading a newly selected instrument."},
             {"expected_revision", string().pattern(hex64), paper_revision},
             {"idempotency_key", string().length(8, 128), paper_key},
             {"kind", one_of({"market", "limit"})},
             {"limit_price", number().above(0), limit_price},
             {"pane_id", integer().at_least(1), order_pane},
             {"position_mode", one_of({"one_way"}).default_to("one_way"), one_way_only},
             {"side", one_of({"buy", "sell"})},
             {"size", number().above(0), size_in_unit},
             {"size_unit", one_of({"qty", "notional", "margin", "lot"})},
             {"stop_loss", number().above(0), stop_required},
             {"take_profit", number().above(0)},
         },
         {"pane_id", "side", "kind", "size", "size_unit", "expected_market", "expected_revision",
          "idempotency_key"}},
        // 14
        {"paper.orders.cancel",
         P::destructive,
         "Cancel one working order in the active simulated account. Requires optimistic locking "
         "and "
         "an idempotency key; cancellation remains available regardless of the entry risk policy.",
         {
             {"expected_revision", string().pattern(hex64), paper_revision},
             {"idempotency_key", string().length(8, 128), paper_key},
             {"order_id", integer().at_least(1),
              "Working order ID returned by paper.orders.list or paper.orders.submit."},
         },
         {"order_id", "expected_revision", "idempotency_key"}},
        // 15
        {"paper.positions.close",
         P::destructive,
         "Market-close part or all of one exact one-way simulated position. This is strictly "
         "reduce-only, requires optimistic locking and an idempotency key, and never routes to a "
         "live broker.",
         {
             {"expected_revision", string().pattern(hex64), paper_revision},
             {"idempotency_key", string().length(8, 128), paper_key},
             {"market", string().length(1, 255),
              "Exact market string returned by paper.positions.list."},
             {"percent", number().above(0).at_most(100),
              "Percentage of the current one-way position to close."},
         },
         {"market", "percent", "expected_revision", "idempotency_key"}},
        // 16
        {"paper.strategy.status", P::read,
         "Read the persisted closed-bar Paper strategy runner, its pinned source and pane, "
         "checkpoint, durable action outbox progress, last decision, and bounded audit trail."},
        // 17
        {"paper.strategy.start",
         P::write,
         "Start one validated local Lua v3 strategy on future closed bars for an exact pane and "
         "source hash. The runner checkpoint and bounded idempotency receipt are saved together, "
         "so "
         "the same request can be replayed after restart without starting a second run. The market "
         "must be flat, every decision is frozen in a durable action outbox before execution, and "
         "all entries pass the host Paper risk policy.",
         {
             {"expected_market", string().length(1, 255),
              "Exact market returned by workspace.get; the runner pauses if it changes."},
             {"expected_revision", string().pattern(hex64), paper_revision},
             {"expected_source_hash", string().pattern(hex64),
              "Exact source hash returned by strategy.inspect; any source change pauses the run."},
             {"idempotency_key", string().length(8, 128), paper_key},
             {"pane_id", integer().at_least(1),
              "Stable time-based chart pane ID returned by workspace.get."},
             {"params", map_up_to(128)},
             {"script_id", string().length(1, 255),
              "Local Lua v3 file ID returned by script.list."},
         },
         {"pane_id", "expected_market", "script_id", "expected_source_hash", "expected_revision",
          "idempotency_key"}},
        // 18
        {"paper.strategy.resume",
         P::write,
         "Resume a stopped or fail-closed persisted Paper strategy. The runner checkpoint and "
         "bounded "
         "idempotency receipt are saved together; any durable pending actions are drained before a "
         "new bar is evaluated. Requires the latest Paper revision and an idempotency key.",
         {
             {"expected_revision", string().pattern(hex64), paper_revision},
             {"idempotency_key", string().length(8, 128), paper_key},
         },
         {"expected_revision", "idempotency_key"}},
        // 19
        {"paper.strategy.stop",
         P::destructive,
         "Stop the active Paper strategy runner with a checkpoint-and-receipt transaction. "
         "Existing "
         "positions and protection remain unchanged. Pending durable actions are preserved unless "
         "discard_pending=true is explicitly supplied with the exact expected_run_id from "
         "paper.strategy.status.",
         {
             {"discard_pending", boolean().default_to(false),
              "Explicitly abandon any uncommitted durable runner actions. False preserves them for "
              "paper.strategy.resume."},
             {"expected_run_id", string().length(1, 128),
              "Required when discard_pending=true. Exact run_id returned by paper.strategy.status, "
              "preventing a stale controller from discarding another run's outbox."},
             {"idempotency_key", string().length(8, 128), emergency_key},
         },
         {"idempotency_key"}},
        // 20
        {"market.get_bars",
         P::read,
         "Get bounded OHLCV and order-flow bars from a pane's already-loaded snapshot. Optionally "
         "bind the exact range to a completed history research job; missing flow values are never "
         "synthesized as zero without quality metadata.",
         {
             {"from_ms", integer().at_least(0), from_bound},
             {"history_job_id", string().min_length(1),
              "Optional completed research.history job. When present, from_ms and to_ms are "
              "required "
              "and must fit inside the job's still-retained complete K-line coverage."},
             {"limit", integer().range(1, 5000), newest_records},
             {"pane_id", integer().at_least(1), active_pane},
             {"to_ms", integer().at_least(0), to_bound},
         }},
        // 21
        {"market.get_footprint", P::read,
         "Get bounded per-price footprint levels (buy, sell, delta, volume, counts and POC) from "
         "already-loaded tick-backed data.",
         range_query(200)},
        // 22
        {"market.get_trades", P::read,
         "Get a bounded slice of already-loaded recent trades with timestamp, price, quantity and "
         "aggressor side.",
         range_query(5000)},
        // 23
        {"market.get_orderbook",
         P::read,
         "Get the current already-loaded order book with bounded bid/ask levels, cumulative depth, "
         "spread, imbalance, exchange timestamp, and staleness evidence.",
         {
             {"levels", integer().range(1, 200).default_to(50),
              "Maximum price levels returned per side."},
             {"pane_id", integer().at_least(1), active_pane},
         }},
        // 24
        {"market.get_liquidations", P::read,
         "Get bounded already-loaded force-order events with liquidated side, quantity, notional, "
         "range summary, and a liquidation-specific revision.",
         range_query(5000)},
        // 25
        {"market.get_open_interest", P::read,
         "Get bounded, already-loaded open-interest samples for the selected pane without "
         "triggering "
         "a history download.",
         range_query(5000)},
        // 26
        {"market.get_funding", P::read,
         "Get bounded settled funding samples plus the latest live funding estimate for the "
         "selected "
         "pane.",
         range_query(5000)},
        // 27
        {"context.get_market_snapshot",
         P::read,
         "Return a token-efficient market summary with a bounded bar window, price/volume/delta "
         "statistics, open interest, and funding context.",
         {
             {"bars", integer().range(1, 500).default_to(100),
              "Newest loaded bars included in the aggregate window."},
             {"pane_id", integer().at_least(1), active_pane},
         }},
        // 28
        {"analysis.get_cvd", P::read,
         "Calculate per-bar delta and cumulative volume delta from the same loaded snapshot used "
         "by "
         "the chart.",
         range_query(5000)},
        // 29
        {"analysis.get_order_splits",
         P::read,
         "Read bounded TWAP/VWAP-like parent-order suspicions reconstructed from public aggressor "
         "trades. Scores are heuristic patterns, never participant identity or calibrated "
         "probability.",
         {
             {"algorithm", one_of({"all", "twap", "vwap"}).default_to("all")},
             {"from_ms", integer().at_least(0), from_bound},
             {"include_children", boolean().default_to(false),
              "Include the exact public prints supporting each suspicion."},
             {"limit", integer().range(1, 80), newest_records},
             {"min_score", integer().range(58, 100).default_to(58),
              "Minimum heuristic pattern score. This is not a probability."},
             {"pane_id", integer().at_least(1), active_pane},
             {"side", one_of({"all", "buy", "sell"}).default_to("all"), "Public aggressor side."},
             {"status", one_of({"all", "confirmed", "completed"}).default_to("all")},
             {"to_ms", integer().at_least(0), to_bound},
         }},
        // 30
        {"analysis.get_footprint_signals",
         P::read,
         "Run the renderer's exact footprint absorption and extreme zero-print detectors over up "
         "to "
         "500 loaded bars. Zero prints are reported explicitly and are not mislabeled as generic "
         "exhaustion.",
         {
             {"bars", integer().range(1, 500).default_to(100),
              "Newest matching loaded bars to analyze."},
             {"extreme_rows", integer().range(1, 10).default_to(3),
              "Rows inward from each bar extreme eligible for absorption."},
             {"from_ms", integer().at_least(0), from_bound},
             {"include_zero_prints", boolean().default_to(true)},
             {"min_share_pct", integer().range(1, 90).default_to(15),
              "Minimum percent of the bar's footprint volume at an eligible absorption level."},
             {"min_zero_stacked", integer().range(1, 10).default_to(3),
              "Minimum consecutive one-sided zero-print levels at an extreme."},
             {"pane_id", integer().at_least(1), active_pane},
             {"to_ms", integer().at_least(0), to_bound},
         }},
        // 31
        {"analysis.get_tpo",
         P::read,
         "Calculate TPO/Market Profile sessions with POC, VAH, VAL, IB, poor highs/lows, single "
         "prints and optional detailed blocks.",
         {
             {"block_minutes", integer().range(1, 1440)},
             {"include_blocks", boolean().default_to(false),
              "Return every TPO block. Leave false for a token-efficient price-row summary."},
             {"pane_id", integer().at_least(1), active_pane},
             {"period", session_period()},
             {"session_open_hour", integer().range(0, 23)},
             {"session_open_minute", integer().range(0, 59)},
             {"sessions", integer().range(1, 60)},
             {"ticks_per_row", integer().range(1, 1000)},
             {"value_area_pct", number().range(50, 90)},
         }},
        // 32
        {"analysis.get_vwap",
         P::read,
         "Calculate session VWAP, weighted deviation and sigma bands for day/week/month/quarter "
         "sessions.",
         {
             {"from_ms", integer().at_least(0)},
             {"limit", integer().range(1, 5000)},
             {"pane_id", integer().at_least(1), active_pane},
             {"period", session_period()},
             {"session_open_hour", integer().range(0, 23)},
             {"session_open_minute", integer().range(0, 59)},
             {"sessions", integer().range(1, 120)},
             {"sigmas", array_of(number().range(0.05, 10)).max_items(8).default_to({1, 2})},
             {"source",
              one_of({"open", "high", "low", "close", "hl2", "hlc3", "ohlc4"}).default_to("hlc3")},
             {"to_ms", integer().at_least(0)},
         }},
        // 33
        {"analysis.get_volume_profile",
         P::read,
         "Calculate session volume profiles with rows, POC, VAH, VAL and extension touch times "
         "using "
         "footprint or K-line allocation.",
         {
             {"data_mode", one_of({"footprint", "kline"}).default_to("footprint")},
             {"pane_id", integer().at_least(1), active_pane},
             {"period", session_period()},
             {"session_open_hour", integer().range(0, 23)},
             {"session_open_minute", integer().range(0, 59)},
             {"sessions", integer().range(1, 60)},
             {"ticks_per_row", integer().range(1, 1000)},
             {"unit", one_of({"usd", "coin"}).default_to("usd")},
             {"value_area_pct", number().range(50, 90)},
         }},
    };
}

}  // namespace quillmar::mcp
