// workspace: the desktop application's panes, whose stable IDs the other tools take.
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

std::vector<ToolEntry> workspace_tools() {
    return {
        {"workspace.get", ToolProfile::read,
         "Get the active local workspace, its stable pane IDs, symbols, timeframes, and active "
         "pane."},
    };
}

}  // namespace quillmar::mcp
