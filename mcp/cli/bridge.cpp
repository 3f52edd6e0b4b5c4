/*
 * Assembles the bridge's server definition from its options and runs it. bridge_definition ties
 * the tool list, the name lookup and the tool calls to closures, and serve_bridge hands the result
 * to an McpServer reading the input's stream buffer. Listing and default lookup use the same
 * naming, so an advertised name is also one that is found.
 */
#include "mcp/cli/bridge.h"

#include "common/version.h"
#include "mcp/docs/resources.h"

namespace quillmar::mcp {

nlohmann::json forward_tool_call(const ToolCall& call, const DesktopQuery& query,
                                 std::stop_token cancel) {
    return tool_result(query(call.name, call.arguments, std::move(cancel)));
}

McpServerDefinition bridge_definition(const BridgeOptions& options) {
    McpServerDefinition definition;
    definition.name = kServerName;
    definition.version = kVersion;
    definition.instructions = kInstructions;
    definition.tools = [naming = options.tool_naming] { return tool_list(naming); };
    definition.find_tool = options.find_tool;
    if (!definition.find_tool) {
        definition.find_tool = [naming = options.tool_naming](std::string_view name) {
            return find_tool(name, naming);
        };
    }
    // The query is captured by copy, as the naming is above, so the definition does not depend on
    // the lifetime of `options`.
    definition.run_tool = [query = options.query_desktop](const ToolCall& call,
                                                          std::stop_token cancel) {
        return forward_tool_call(call, query, std::move(cancel));
    };
    const auto documents = documentation_resources();
    definition.resources.assign(documents.begin(), documents.end());
    return definition;
}

void serve_bridge(std::istream& in, std::ostream& out, const BridgeOptions& options) {
    if (in.rdbuf() == nullptr) return;
    McpServer(bridge_definition(options)).serve(*in.rdbuf(), out);
}

}  // namespace quillmar::mcp
