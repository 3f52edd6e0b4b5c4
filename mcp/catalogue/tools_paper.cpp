// paper: the simulated account, its safety policy and kill switch, and the closed-bar strategy
// runner. Nothing here reaches a live broker.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

namespace {

using P = ToolProfile;

// The optimistic lock of the submit, cancel, close, start and resume tools, each of which also
// names it as required. It travels with `paper_key` in all five.
ToolArgument expected_revision() {
    // Four tools return this revision, so a caller can go from any of those reads straight to a
    // mutation; the description must stay in step with them.
    return {"expected_revision", hex64(),
            "Revision returned by paper.account.get, paper.positions.list, paper.orders.list, or "
            "paper.risk.preview."};
}

// Guards a retry, whereas the revision guards against acting on changed state, so the mutations
// that take a revision need both.
ToolArgument paper_key() {
    return {"idempotency_key", idempotency_key(),
            "Unique key used to protect a retry of this exact Paper mutation."};
}

// Has the same argument name and schema as `paper_key` and differs in its description. Engaging
// the kill switch and stopping the runner use it, and neither takes `expected_revision`, so a
// caller can send them without first reading the current revision.
ToolArgument emergency_key() {
    // The argument name has to stay `idempotency_key`, because the required lists of both tools
    // refer to it by that text.
    return {"idempotency_key", idempotency_key(),
            "Unique key used to protect a retry of this exact emergency mutation."};
}

// The description comes from the caller because the market string has a different source in each
// use: the risk preview for an order, workspace.get for a strategy start.
ToolArgument exact_market(std::string_view description) {
    // The returned argument keeps a view of `description`, not a copy, so the text must outlive
    // it. String literals do; a temporary `std::string` would leave the view dangling.
    return {"expected_market", string().length(1, 255), description};
}

// The proposed order, as the risk preview evaluates it and a submit sends it.
std::vector<ToolArgument> order_arguments() {
    // One list serves preview and submit, so an order that fits the first schema has the same
    // fields in the second. Prices and `size` are plain numbers above 0: 0.001 passes, while 0 and
    // the text "0.5" do not. `limit_price` and `stop_loss` are needed only for some orders, a
    // condition told in their descriptions and not in the required lists. `position_mode` accepts
    // a single value, which is also its default, so omitting it and sending "one_way" mean the
    // same. `pane_id` is required by both tools, so an order names its pane explicitly.
    return {
        {"kind", one_of({"market", "limit"})},
        {"limit_price", number().above(0),
         "Required for limit orders and rejected for invalid or non-positive values."},
        {"pane_id", integer().at_least(1),
         "Stable pane ID whose exact instrument will receive the simulated order."},
        {"position_mode", one_of({"one_way"}).default_to("one_way"),
         "Agent Paper v2 intentionally excludes hedge mode."},
        {"side", one_of({"buy", "sell"})},
        {"size", number().above(0), "Order size expressed in size_unit."},
        {"size_unit", one_of({"qty", "notional", "margin", "lot"})},
        {"stop_loss", number().above(0),
         "Required by the agent policy whenever the order adds exposure."},
        {"take_profit", number().above(0)},
    };
}

}  // namespace

// The order path runs from `paper.risk.preview`, which returns the revision and exact market
// string, to `paper.orders.submit`, which sends the same order fields plus those two values and a
// key. A strategy follows a similar path: its start pins the market, the revision and the source
// hash from strategy.inspect, and stop and resume then act on the persisted runner. Reads of the
// account, positions, orders, kill switch and strategy status take no arguments.
std::vector<ToolEntry> paper_tools() {
    // Required lists follow their own order and not that of the arguments, so keep the sequence
    // when adding a name. Submit repeats the five names of the preview and adds three, and the two
    // lists should change together. `percent` excludes 0 and includes 100, so 100 closes the whole
    // position and 25 a quarter of it. For `paper.strategy.stop` just the key is required:
    // `discard_pending` defaults to false, which preserves pending actions, and `expected_run_id`
    // becomes necessary when it is true, a rule found only in the description.
    return {
        {"paper.account.get", P::read,
         "Read the active simulated account, optimistic-lock revision, account metrics, user-owned "
         "safety policy, and persistent daily-loss/drawdown/loss-streak/entry-frequency circuit "
         "state. This never accesses a live broker."},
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
        {"paper.positions.list", P::read,
         "List open positions in the active simulated account with mark price, unrealized PnL, "
         "protection, and the same revision used by paper mutations."},
        {"paper.orders.list", P::read,
         "List working orders in the active simulated account. Filled entries are represented "
         "through positions; this never accesses live orders."},
        {"paper.audit.list",
         P::read,
         "Read the newest bounded Paper decision and mutation audit entries retained in this "
         "desktop session. Idempotency keys are intentionally omitted.",
         {
             {"limit", integer().range(1, 200).default_to(50)},
         }},
        {"paper.incidents.list",
         P::read,
         "Read the newest bounded, persistent Paper operating incidents: durability uncertainty, "
         "circuit latches, execution-channel loss, runner fail-closed pauses, and runner-market "
         "freshness. This is read-only and never resets, resumes, or trades.",
         {
             {"limit", integer().range(1, 200).default_to(50)},
         }},
        {"paper.kill_switch.get", P::read,
         "Read whether new agent Paper entries are enabled for the active simulated account. The "
         "halt persists across restarts; cancel and reduce-only close remain available."},
        {"paper.kill_switch.engage",
         P::destructive,
         "Persistently block new agent Paper entries for the active simulated account and cancel "
         "working non-reduce-only Paper orders. Only the desktop user can disengage it; cancel and "
         "close remain available.",
         {emergency_key()},
         {"idempotency_key"}},
        {"paper.risk.preview",
         P::read,
         "Normalize a proposed simulated order and evaluate it against account funds plus the "
         "non-bypassable, user-configured MCP Paper Safety Policy v3 and account circuit breakers "
         "without changing state.",
         order_arguments(),
         {"pane_id", "side", "kind", "size", "size_unit"}},
        {"paper.orders.submit",
         P::write,
         "Submit one order to the active simulated account only after the same risk preview "
         "passes. Requires optimistic locking and an idempotency key; never routes to a live "
         "broker.",
         joined(order_arguments(),
                {
                    exact_market("Exact market string returned by paper.risk.preview; prevents a "
                                 "reused pane_id from silently trading a newly selected "
                                 "instrument."),
                    expected_revision(),
                    paper_key(),
                }),
         {"pane_id", "side", "kind", "size", "size_unit", "expected_market", "expected_revision",
          "idempotency_key"}},
        {"paper.orders.cancel",
         P::destructive,
         "Cancel one working order in the active simulated account. Requires optimistic locking "
         "and an idempotency key; cancellation remains available regardless of the entry risk "
         "policy.",
         {
             expected_revision(),
             paper_key(),
             {"order_id", integer().at_least(1),
              "Working order ID returned by paper.orders.list or paper.orders.submit."},
         },
         {"order_id", "expected_revision", "idempotency_key"}},
        {"paper.positions.close",
         P::destructive,
         "Market-close part or all of one exact one-way simulated position. This is strictly "
         "reduce-only, requires optimistic locking and an idempotency key, and never routes to a "
         "live broker.",
         {
             expected_revision(),
             paper_key(),
             {"market", string().length(1, 255),
              "Exact market string returned by paper.positions.list."},
             {"percent", number().above(0).at_most(100),
              "Percentage of the current one-way position to close."},
         },
         {"market", "percent", "expected_revision", "idempotency_key"}},
        {"paper.strategy.status", P::read,
         "Read the persisted closed-bar Paper strategy runner, its pinned source and pane, "
         "checkpoint, durable action outbox progress, last decision, and bounded audit trail."},
        {"paper.strategy.start",
         P::write,
         "Start one validated local Lua v3 strategy on future closed bars for an exact pane and "
         "source hash. The runner checkpoint and bounded idempotency receipt are saved together, "
         "so the same request can be replayed after restart without starting a second run. The "
         "market must be flat, every decision is frozen in a durable action outbox before "
         "execution, and all entries pass the host Paper risk policy.",
         {
             exact_market("Exact market returned by workspace.get; the runner pauses if it "
                          "changes."),
             expected_revision(),
             {"expected_source_hash", hex64(),
              "Exact source hash returned by strategy.inspect; any source change pauses the run."},
             paper_key(),
             {"pane_id", integer().at_least(1),
              "Stable time-based chart pane ID returned by workspace.get."},
             {"params", map_up_to(128)},
             {"script_id", script_id(), "Local Lua v3 file ID returned by script.list."},
         },
         {"pane_id", "expected_market", "script_id", "expected_source_hash", "expected_revision",
          "idempotency_key"}},
        {"paper.strategy.resume",
         P::write,
         "Resume a stopped or fail-closed persisted Paper strategy. The runner checkpoint and "
         "bounded idempotency receipt are saved together; any durable pending actions are drained "
         "before a new bar is evaluated. Requires the latest Paper revision and an idempotency "
         "key.",
         {expected_revision(), paper_key()},
         {"expected_revision", "idempotency_key"}},
        {"paper.strategy.stop",
         P::destructive,
         "Stop the active Paper strategy runner with a checkpoint-and-receipt transaction. "
         "Existing positions and protection remain unchanged. Pending durable actions are "
         "preserved unless discard_pending=true is explicitly supplied with the exact "
         "expected_run_id from paper.strategy.status.",
         {
             {"discard_pending", boolean().default_to(false),
              "Explicitly abandon any uncommitted durable runner actions. False preserves them for "
              "paper.strategy.resume."},
             {"expected_run_id", string().length(1, 128),
              "Required when discard_pending=true. Exact run_id returned by paper.strategy.status, "
              "preventing a stale controller from discarding another run's outbox."},
             emergency_key(),
         },
         {"idempotency_key"}},
    };
}

}  // namespace quillmar::mcp
