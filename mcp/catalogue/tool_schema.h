// The argument-schema notation of the tool catalogue and the builder of tool records.
//
// A catalogue entry is written in the short notation the tool tables use ("integer 1..500,
// default 100" is `integer().range(1, 500).default_to(100)`); `build_tool_record` turns an entry
// into the JSON tool record that tools/list returns. A schema holds exactly the JSON Schema
// members its notation stands for and nothing else.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::mcp {

// The behaviour hints of a tool, one of five fixed combinations of the annotation flags.
enum class ToolProfile {
    read,                       // read-only, idempotent
    write,                      // changes state, idempotent
    write_nonidempotent,        // changes state, a repeat acts again
    destructive,                // removes or halts something, idempotent
    destructive_nonidempotent,  // removes something, a repeat acts again
};

// The `annotations` object of a profile: `readOnlyHint`, `destructiveHint`, `idempotentHint` and
// `openWorldHint` (always false).
nlohmann::json profile_hints(ToolProfile profile);

// One argument schema in the catalogue's notation. Each modifier adds the members its notation
// names; numbers keep their JSON kind (an integer literal stays an integer, 0.05 a number).
class ArgSchema {
  public:
    explicit ArgSchema(nlohmann::json members) : members_(std::move(members)) {}

    ArgSchema range(nlohmann::json min, nlohmann::json max) &&;  // a..b: `minimum`, `maximum`
    ArgSchema at_least(nlohmann::json min) &&;                   // ≥ a: `minimum`
    ArgSchema above(nlohmann::json min) &&;                      // > a: `exclusiveMinimum`
    ArgSchema at_most(nlohmann::json max) &&;                    // ≤ b: `maximum`
    ArgSchema length(int min, int max) &&;                       // length a..b
    ArgSchema min_length(int min) &&;                            // length ≥ a
    ArgSchema max_length(int max) &&;                            // length ≤ b
    ArgSchema pattern(std::string_view regex) &&;                // pattern "P"
    ArgSchema items(int min, int max) &&;                        // items a..b
    ArgSchema max_items(int max) &&;                             // items ≤ b
    ArgSchema unique() &&;                                       // unique
    ArgSchema default_to(nlohmann::json value) &&;               // default d

    const nlohmann::json& members() const { return members_; }

  private:
    ArgSchema with(const char* member, nlohmann::json value) &&;

    nlohmann::json members_;
};

ArgSchema integer();
ArgSchema number();
ArgSchema string();
ArgSchema boolean();
// one of ("x", "y", …): a string restricted to the listed values in the listed order.
ArgSchema one_of(std::initializer_list<std::string_view> values);
// array of (S)
ArgSchema array_of(const ArgSchema& items);
// map ≤ n: an object of at most n members whose values are numbers, booleans or strings.
ArgSchema map_up_to(int max_members);
// decimal > 0: a positive number or a decimal text with at most 8 fraction digits.
ArgSchema decimal_positive();
// decimal ≥ 0: as decimal > 0, but zero is allowed.
ArgSchema decimal_non_negative();

// One row of a tool's argument table; an empty description means the argument has none.
struct ToolArgument {
    std::string_view name;
    ArgSchema schema;
    std::string_view description = {};
};

// One tool as the catalogue writes it: arguments in ascending name order, the required list in
// its own order.
struct ToolEntry {
    std::string_view name;
    ToolProfile profile;
    std::string_view description;
    std::vector<ToolArgument> arguments = {};
    std::vector<std::string_view> required = {};
};

// The tool record: `name`, `description`, `inputSchema` and `annotations`.
nlohmann::json build_tool_record(const ToolEntry& entry);

}  // namespace quillmar::mcp
