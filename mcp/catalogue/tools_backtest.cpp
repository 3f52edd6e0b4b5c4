// backtest: background jobs that run a strategy over a pane's loaded bars, their results and
// their comparison.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

// Describes a job-based workflow: `backtest.run` returns a job ID at once, and the status, result
// and cancel tools take that ID as `job_id`, while the comparison takes several in `job_ids`. The
// `history_job_id` of a run is a different thing, naming a completed research.history job whose
// coverage must contain the tested interval. Running is marked as not idempotent, because a
// repeated call starts another job.
std::vector<ToolEntry> backtest_tools() {
    using P = ToolProfile;
    // Several limits differ on purpose at the edges. `end_ms` starts at 1 and `start_ms` at 0
    // because the end is exclusive: 0 to 1 is the shortest interval that holds a millisecond.
    // `minimum_notional` uses the non-negative decimal, since its default of 0 would fail
    // `decimal_positive`, the schema of `lot_size` and `tick_size`. The risk-free rate excludes
    // -100 but includes 1000, so -99.5 passes. Names in a required list are plain strings
    // repeating an argument's name, so renaming `job_id` or `job_ids` means editing both.
    return {
        {"backtest.run",
         P::write_nonidempotent,
         "Start a deterministic background bar backtest against a pane's already-loaded data and "
         "immediately return a job ID. This never grants live trading access.",
         {
             {"annualization_days", integer().range(1, 3660).default_to(365),
              "Periods per year used for daily Sharpe and Sortino annualization."},
             {"end_ms", integer().at_least(1), "Exclusive UTC epoch-millisecond upper bound."},
             {"end_position",
              one_of({"liquidate_at_close", "mark_to_market"}).default_to("liquidate_at_close")},
             {"fee_bps", integer().range(0, 10000).default_to(0)},
             {"history_job_id", job_id(),
              "Optional completed research.history job. When present, the requested backtest "
              "interval must fit inside its still-retained complete coverage and the result "
              "retains the evidence."},
             {"initial_capital", decimal_positive()},
             {"lot_size", decimal_positive()},
             {"minimum_notional", decimal_non_negative().default_to(0)},
             active_pane_argument(),
             param_overrides_argument(),
             {"risk_free_rate_percent", number().above(-100).at_most(1000).default_to(0),
              "Annual risk-free rate in percent."},
             local_script_argument(),
             {"seed", integer().at_least(0).default_to(0)},
             {"slippage_bps", integer().range(0, 10000).default_to(0)},
             {"slippage_ticks", integer().range(0, 1000000).default_to(0)},
             inline_source_argument(),
             {"start_ms", integer().at_least(0)},
             {"tick_size", decimal_positive()},
         }},
        {"backtest.get_status",
         P::read,
         "Read backtest job status and bar progress.",
         {job_id_argument()},
         {"job_id"}},
        {"backtest.get_result",
         P::read,
         "Read a completed backtest summary or a bounded page of orders, fills, trades, equity, "
         "benchmark, monthly returns, drawdown episodes, or the renderer-neutral chart model.",
         {
             {"cursor", integer().at_least(0).default_to(0)},
             job_id_argument(),
             {"limit", integer().range(1, 1000).default_to(200)},
             {"section", one_of({"summary", "orders", "fills", "trades", "equity", "benchmark",
                                 "monthly_returns", "drawdowns", "render"})
                             .default_to("summary")},
         },
         {"job_id"}},
        {"backtest.cancel",
         P::write_nonidempotent,
         "Request cooperative cancellation of a running local backtest job.",
         {job_id_argument()},
         {"job_id"}},
        {"backtest.compare",
         P::read,
         "Compare metrics from two to eight completed backtest jobs using the same result "
         "contract.",
         {
             {"job_ids", array_of(string().min_length(1)).items(2, 8)},
         },
         {"job_ids"}},
    };
}

}  // namespace quillmar::mcp
