// indicator: the Lua indicators applied to chart panes, changed under optimistic locking and
// undoable once.
#include "mcp/catalogue/tool_arguments.h"
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

namespace {

// The optimistic lock shared by add, update and remove, each of which also lists it as required.
// tools_paper.cpp has a helper of the same name with other wording; the anonymous namespaces keep
// them apart only while the two files are compiled as separate units.
ToolArgument expected_revision() {
    // The description tells the caller where to get the value, so it must keep naming the tool
    // that returns it.
    return {"expected_revision", hex64(),
            "configuration_revision returned by indicator.list_instances."};
}

// Has a name of its own because it calls the shared `idempotency_key()`; a helper of that same
// name in this anonymous namespace would hide the shared one.
ToolArgument indicator_key() {
    return {"idempotency_key", idempotency_key(),
            "Unique key for safely retrying this exact mutation during the current desktop "
            "session."};
}

// Used by update and remove, where the instance must already exist and the ID is required.
// `indicator.add` writes its own `instance_id`, since there the ID is optional and chosen by the
// caller.
ToolArgument applied_instance() {
    return {"instance_id", string().length(1, 255),
            "Stable Lua instance ID returned by indicator.list_instances."};
}

}  // namespace

// The tools form a cycle: the listing supplies the revision and instance IDs, a mutation sends
// them back and returns an undo token, and `indicator.undo` spends that token.
std::vector<ToolEntry> indicator_tools() {
    using P = ToolProfile;
    // Undo takes neither a revision nor an idempotency key, just the token. Its pattern needs both
    // `^` and `$`, because a JSON Schema pattern otherwise matches anywhere in the text and a
    // longer string containing 32 hex digits would pass; uppercase digits fail.
    return {
        {"indicator.list_instances",
         P::read,
         "List built-in and Lua indicator instances configured on a pane, including stable script "
         "output IDs and last evaluated data revision.",
         {active_pane_argument()}},
        {"indicator.get_output",
         P::read,
         "Read stable output IDs and bounded values from an applied Lua indicator. Reports whether "
         "the result is stale relative to the current market revision.",
         {
             {"instance_id", string().min_length(1),
              "Stable Lua indicator instance ID returned by indicator.list_instances."},
             {"limit", integer().range(1, 5000).default_to(500), "Newest values per series."},
             {"output_id", string().min_length(1),
              "Optional stable script output ID. Omit to return all supported outputs."},
             active_pane_argument(),
         },
         {"instance_id"}},
        {"indicator.add",
         P::write,
         "Validate and add one local Lua v2 indicator to a chart pane. Requires the latest "
         "configuration_revision and an idempotency key; returns an undo token.",
         {
             expected_revision(),
             indicator_key(),
             {"instance_id", string().length(1, 255),
              "Optional caller-selected stable instance ID."},
             active_pane_argument(),
             {"params", map_up_to(128)},
             local_script_argument(),
             inline_source_argument(),
         },
         {"expected_revision", "idempotency_key"}},
        {"indicator.update",
         P::write,
         "Update parameters or visibility for one applied Lua indicator. Requires optimistic "
         "locking and returns an undo token.",
         {
             expected_revision(),
             indicator_key(),
             applied_instance(),
             active_pane_argument(),
             {"params", map_up_to(128)},
             {"visible", boolean()},
         },
         {"instance_id", "expected_revision", "idempotency_key"}},
        {"indicator.remove",
         P::destructive,
         "Remove one applied Lua indicator from a pane. Requires optimistic locking and returns an "
         "undo token.",
         {expected_revision(), indicator_key(), applied_instance(), active_pane_argument()},
         {"instance_id", "expected_revision", "idempotency_key"}},
        {"indicator.undo",
         P::write_nonidempotent,
         "Undo one MCP chart-indicator mutation if the chart configuration has not changed since "
         "that mutation.",
         {
             {"undo_token", string().pattern("^[a-f0-9]{32}$")},
         },
         {"undo_token"}},
    };
}

}  // namespace quillmar::mcp
