/*
 * Turns tool entries into the JSON records that announce tools to a client. A type function such
 * as string() starts an ArgSchema with its JSON type, and chained calls each add keywords through
 * with(). build_tool_record then joins the finished argument schemas with the tool's name,
 * description and profile hints. The code only describes constraints; it does not check a call's
 * arguments against them.
 */
#include "mcp/catalogue/tool_schema.h"

#include <string>

namespace quillmar::mcp {

namespace {

using nlohmann::json;

// A decimal text as the desktop application accepts it: digits, an optional plus sign, at most 8
// fraction digits.
constexpr const char* decimal_text_pattern = "^[+]?[0-9]+(?:\\.[0-9]{1,8})?$";

json hints(bool read_only, bool destructive, bool idempotent) {
    return {{"readOnlyHint", read_only},
            {"destructiveHint", destructive},
            {"idempotentHint", idempotent},
            {"openWorldHint", false}};
}

// number_bound is the JSON Schema keyword to set to 0, so one helper serves both decimal
// functions. A value can't be a number and a string at once, so at most one oneOf branch matches:
// 0.5 takes the first, "0.5" the second.
ArgSchema decimal(const char* number_bound) {
    json number_form = {{"type", "number"}, {number_bound, 0}};
    json text_form = {{"type", "string"}, {"pattern", decimal_text_pattern}};
    return ArgSchema(json{{"oneOf", json::array({number_form, text_form})}});
}

}  // namespace

// The hints are advice to the client and enforce nothing.
json profile_hints(ToolProfile profile) {
    switch (profile) {
        case ToolProfile::read:
            return hints(true, false, true);
        case ToolProfile::write:
            return hints(false, false, true);
        case ToolProfile::write_nonidempotent:
            return hints(false, false, false);
        case ToolProfile::destructive:
            return hints(false, true, true);
        case ToolProfile::destructive_nonidempotent:
            return hints(false, true, false);
    }
    // Reached only if profile holds none of the listed values; it then claims neither read-only
    // nor idempotent behaviour.
    return hints(false, false, false);
}

// Callable only on an expiring object, so a chain moves one schema along instead of copying it.
// Setting a keyword again replaces its earlier value.
ArgSchema ArgSchema::with(const char* member, json value) && {
    members_[member] = std::move(value);
    return std::move(*this);
}

ArgSchema ArgSchema::range(json min, json max) && {
    return std::move(*this).with("minimum", std::move(min)).with("maximum", std::move(max));
}
ArgSchema ArgSchema::at_least(json min) && {
    return std::move(*this).with("minimum", std::move(min));
}
ArgSchema ArgSchema::above(json min) && {
    return std::move(*this).with("exclusiveMinimum", std::move(min));
}
ArgSchema ArgSchema::at_most(json max) && {
    return std::move(*this).with("maximum", std::move(max));
}
ArgSchema ArgSchema::length(int min, int max) && {
    return std::move(*this).with("minLength", min).with("maxLength", max);
}
ArgSchema ArgSchema::min_length(int min) && {
    return std::move(*this).with("minLength", min);
}
ArgSchema ArgSchema::max_length(int max) && {
    return std::move(*this).with("maxLength", max);
}
ArgSchema ArgSchema::pattern(std::string_view regex) && {
    return std::move(*this).with("pattern", std::string(regex));
}
ArgSchema ArgSchema::items(int min, int max) && {
    return std::move(*this).with("minItems", min).with("maxItems", max);
}
ArgSchema ArgSchema::max_items(int max) && {
    return std::move(*this).with("maxItems", max);
}
ArgSchema ArgSchema::unique() && {
    return std::move(*this).with("uniqueItems", true);
}
// In JSON Schema a default is an annotation; it does not fill in an omitted argument.
ArgSchema ArgSchema::default_to(json value) && {
    return std::move(*this).with("default", std::move(value));
}

ArgSchema integer() {
    return ArgSchema(json{{"type", "integer"}});
}
ArgSchema number() {
    return ArgSchema(json{{"type", "number"}});
}
ArgSchema string() {
    return ArgSchema(json{{"type", "string"}});
}
ArgSchema boolean() {
    return ArgSchema(json{{"type", "boolean"}});
}

ArgSchema one_of(std::initializer_list<std::string_view> values) {
    json listed = json::array();
    for (std::string_view value : values) listed.push_back(std::string(value));
    return ArgSchema(json{{"type", "string"}, {"enum", std::move(listed)}});
}

ArgSchema array_of(const ArgSchema& items) {
    return ArgSchema(json{{"type", "array"}, {"items", items.members()}});
}

// No property is named, so additionalProperties governs every key; null, arrays and nested objects
// are refused.
ArgSchema map_up_to(int max_members) {
    json scalar_values = {{"type", json::array({"number", "boolean", "string"})}};
    return ArgSchema(json{{"type", "object"},
                          {"maxProperties", max_members},
                          {"additionalProperties", std::move(scalar_values)}});
}

ArgSchema decimal_positive() {
    return decimal("exclusiveMinimum");
}
ArgSchema decimal_non_negative() {
    return decimal("minimum");
}

json build_tool_record(const ToolEntry& entry) {
    // Starts as an empty object because a default json is null, which would be published for a
    // tool without arguments.
    json properties = json::object();
    for (const ToolArgument& argument : entry.arguments) {
        json schema = argument.schema.members();
        if (!argument.description.empty())
            schema["description"] = std::string(argument.description);
        properties[std::string(argument.name)] = std::move(schema);
    }
    // Likewise an explicit array, giving [] when nothing is required.
    json required = json::array();
    for (std::string_view name : entry.required) required.push_back(std::string(name));
    return {{"name", std::string(entry.name)},
            {"description", std::string(entry.description)},
            {"inputSchema",
             {{"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}}},
            {"annotations", profile_hints(entry.profile)}};
}

}  // namespace quillmar::mcp
