// strategy: causal Lua strategies (API v3), checked and saved without running them.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

// Only strategy.save changes anything, so it alone has a write profile.
std::vector<ToolEntry> strategy_tools() {
    using P = ToolProfile;
    // Saving needs both script_id and source, the target and its new text, whereas inspecting
    // takes them as alternatives. The expected hash cannot be listed as required, because a new
    // file has no earlier content to hash.
    return {
        {"strategy.inspect",
         P::read,
         "Validate a causal Lua strategy v3 manifest and on_bar entry point without running it. "
         "Reports future-access and HTTP restrictions.",
         {local_script_argument(), inline_source_argument()}},
        {"strategy.save",
         P::write_nonidempotent,
         "Save a validated local Lua strategy. Existing files require expected_source_hash "
         "optimistic locking and Registry-managed packages cannot be overwritten.",
         {
             {"expected_source_hash", hex64(), "Required when overwriting an existing file."},
             {"script_id", script_id()},
             {"source", source()},
         },
         {"script_id", "source"}},
    };
}

}  // namespace quillmar::mcp
