// context: token-efficient summaries of one or several market panes.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

// Offers two read-only summaries, one across several panes and one for a single pane, both built
// on a window of the newest loaded bars.
std::vector<ToolEntry> context_tools() {
    // `pane_ids` must hold 1 to 16 distinct IDs, so [] and [3, 3] are both refused; leaving the
    // argument out is how a caller asks for every queryable pane. `bars` applies to each pane
    // separately: 16 listed panes at 500 bars cover up to 8000 bars.
    return {
        {"context.get_workspace_snapshot",
         ToolProfile::read,
         "Capture token-efficient summaries for up to 16 time-based market panes in one UI-thread "
         "snapshot, with a joint revision and explicit last-bar alignment evidence.",
         {
             {"bars", integer().range(1, 500).default_to(100),
              "Newest loaded bars aggregated independently for each pane."},
             {"pane_ids", array_of(integer().at_least(1)).items(1, 16).unique(),
              "Stable time-based market pane IDs returned by workspace.get. Omit to include every "
              "queryable pane."},
         }},
        {"context.get_market_snapshot",
         ToolProfile::read,
         "Return a token-efficient market summary with a bounded bar window, price/volume/delta "
         "statistics, open interest, and funding context.",
         {
             {"bars", integer().range(1, 500).default_to(100),
              "Newest loaded bars included in the aggregate window."},
             active_pane_argument(),
         }},
    };
}

}  // namespace quillmar::mcp
