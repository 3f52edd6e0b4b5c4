#include "mcp/catalogue/tool_arguments.h"

#include <iterator>

namespace quillmar::mcp {

ToolArgument active_pane_argument() {
    return {"pane_id", integer().at_least(1), "Stable pane ID. Omit to use the active pane."};
}

ToolArgument from_ms_argument() {
    return {"from_ms", integer().at_least(0), "Inclusive UTC epoch-millisecond lower bound."};
}

ToolArgument to_ms_argument() {
    return {"to_ms", integer().at_least(0), "Inclusive UTC epoch-millisecond upper bound."};
}

ToolArgument newest_records_argument(int max_limit) {
    return {"limit", integer().range(1, max_limit), "Newest matching records to return."};
}

std::vector<ToolArgument> range_query(int max_limit) {
    return {from_ms_argument(), newest_records_argument(max_limit), active_pane_argument(),
            to_ms_argument()};
}

ArgSchema script_id() {
    return string().length(1, 255);
}

ArgSchema source() {
    return string().length(1, 524288);
}

ToolArgument local_script_argument() {
    return {"script_id", script_id(),
            "Local .lua file ID from script.list. Mutually exclusive with source."};
}

ToolArgument inline_source_argument() {
    return {"source", source(), "Inline Lua source. Mutually exclusive with script_id."};
}

ToolArgument param_overrides_argument() {
    return {"params", map_up_to(128), "Typed input overrides keyed by stable manifest input ID."};
}

ArgSchema job_id() {
    return string().min_length(1);
}

ToolArgument job_id_argument() {
    return {"job_id", job_id()};
}

ArgSchema idempotency_key() {
    return string().length(8, 128);
}

ArgSchema hex64() {
    return string().pattern("^[a-f0-9]{64}$");
}

std::vector<ToolArgument> joined(std::vector<ToolArgument> rows, std::vector<ToolArgument> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
    return rows;
}

}  // namespace quillmar::mcp
