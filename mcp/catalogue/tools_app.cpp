// app: what the running desktop application offers.
#include "mcp/catalogue/tool_groups.h"

namespace quillmar::mcp {

std::vector<ToolEntry> app_tools() {
    return {
        {"app.get_capabilities", ToolProfile::read,
         "List the market, analytics, strategy, and paper-trading methods supported by this "
         "running Quillmar build."},
    };
}

}  // namespace quillmar::mcp
