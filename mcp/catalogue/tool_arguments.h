// Argument rows and schemas that several tool groups share, written once so that they cannot
// drift apart.
#pragma once

#include <string_view>
#include <vector>

#include "mcp/catalogue/tool_schema.h"

namespace quillmar::mcp {

// pane_id ≥ 1, "Stable pane ID. Omit to use the active pane."
ToolArgument active_pane_argument();

// The four arguments of a bounded range query over loaded records: from_ms, limit 1..max_limit,
// pane_id and to_ms.
std::vector<ToolArgument> range_query(int max_limit);

// The inclusive UTC epoch-millisecond bounds of a range query.
ToolArgument from_ms_argument();
ToolArgument to_ms_argument();
// limit 1..max_limit of the newest matching records.
ToolArgument newest_records_argument(int max_limit);

// A local script file ID or inline source, each excluding the other.
ToolArgument local_script_argument();
ToolArgument inline_source_argument();
ArgSchema script_id();  // length 1..255
ArgSchema source();     // length 1..524288 (512 KiB)

// params: typed input overrides, a map of at most 128 scalar values.
ToolArgument param_overrides_argument();

ArgSchema job_id();              // length ≥ 1
ToolArgument job_id_argument();  // job_id, a job ID
ArgSchema idempotency_key();     // length 8..128
ArgSchema hex64();               // 64 lower-case hexadecimal digits (a revision or a source hash)

// `rows` followed by `more`: the record writes arguments by name, so the order does not count.
std::vector<ToolArgument> joined(std::vector<ToolArgument> rows, std::vector<ToolArgument> more);

}  // namespace quillmar::mcp
