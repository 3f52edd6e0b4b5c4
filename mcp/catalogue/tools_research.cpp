// research: bounded history jobs that load closed bars a pane has not loaded yet, through the
// desktop application's own history pipeline.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

// The entries describe one job's life: request starts it, get_status is polled with its job_id,
// and cancel gives up the wait. Request and cancel both require an idempotency key and use the
// plain write profile, so keep key and profile together when changing either.
std::vector<ToolEntry> research_tools() {
    using P = ToolProfile;
    // The range is half-open: for one-minute bars, from_ms 60000 and to_ms 180000 cover the bars
    // opening at 60000 and 120000. That is why to_ms starts at 1 where from_ms may be 0. The
    // schema bounds each number by itself; the 5,000-bar limit, the alignment and the order of the
    // two ends appear here only as description text or not at all.
    return {
        {"research.history.request",
         P::write,
         "Request up to 5,000 closed K-lines for one explicitly pinned pane through Quillmar's "
         "existing cache/archive/collector history pipeline. Returns a bounded local research job; "
         "never accepts arbitrary URLs, files, sources, or scripts.",
         {
             {"expected_data_revision", integer().at_least(0),
              "Current pane market data revision; request is rejected if the pane data changed "
              "before dispatch."},
             {"expected_market", string().length(3, 128),
              "Exact market returned by the pinned pane, preventing a stale pane from loading a "
              "different instrument."},
             {"from_ms", integer().at_least(0),
              "Inclusive UTC epoch-millisecond lower bound, aligned to the pane timeframe."},
             {"idempotency_key", idempotency_key()},
             active_pane_argument(),
             {"to_ms", integer().at_least(1),
              "Exclusive UTC epoch-millisecond upper bound. Must be a closed-bar boundary and no "
              "later than now."},
         },
         {"pane_id", "expected_market", "expected_data_revision", "from_ms", "to_ms",
          "idempotency_key"}},
        {"research.history.get_status",
         P::read,
         "Read a history research job's queue/loading/terminal state, exact bar coverage, missing "
         "bars, current revision, and data-quality evidence. Analyze only when analysis_ready is "
         "true.",
         {job_id_argument()},
         {"job_id"}},
        {"research.history.cancel",
         P::write,
         "Cancel this research wait. An already-started shared cache/backfill may continue warming "
         "local history, but the cancelled job must not be used as analysis evidence.",
         {
             {"idempotency_key", idempotency_key()},
             job_id_argument(),
         },
         {"job_id", "idempotency_key"}},
    };
}

}  // namespace quillmar::mcp
