// script: the local Lua files, their checks, and sandboxed test runs on loaded data.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

// All entries use the read profile, script.test included: it runs a script, but against a snapshot
// already loaded.
std::vector<ToolEntry> script_tools() {
    using P = ToolProfile;
    // No entry lists required arguments. For the script, the choice between script_id and source
    // is told to the caller in the description of script.inspect, since listing either as required
    // would rule out the other. Without output_limit, script.test uses 500.
    return {
        {"script.list", P::read,
         "List local Lua files with API version, validation state, source hash, and diagnostics "
         "without returning source code."},
        {"script.inspect",
         P::read,
         "Parse and validate one local or inline Lua script without executing it. Provide exactly "
         "one of script_id or source.",
         {local_script_argument(), inline_source_argument()}},
        {"script.test",
         P::read,
         "Execute one valid Lua v2 script against a pane's already-loaded immutable snapshot under "
         "strict runtime and output limits. External HTTP capability and v1 execution are "
         "rejected.",
         {
             {"output_limit", integer().range(1, 5000).default_to(500)},
             active_pane_argument(),
             param_overrides_argument(),
             local_script_argument(),
             inline_source_argument(),
         }},
    };
}

}  // namespace quillmar::mcp
