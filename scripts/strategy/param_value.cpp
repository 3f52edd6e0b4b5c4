/*
 * Names, writes and reads the typed value that parameters and input defaults share. Writing picks
 * the output form from the variant's active alternative; reading goes the other way and lets the
 * "type" member choose how "value" is parsed. Both directions depend on the same five type names.
 */
#include "scripts/strategy/param_value.h"

#include <type_traits>

namespace quillmar {

std::string_view ParamValue::type_name() const {
    // Indexed by the variant's alternative, so the names must stay in the order of the types in
    // `ParamValue::value`.
    constexpr std::string_view kNames[] = {"float", "int", "bool", "text", "text_list"};
    return kNames[value.index()];
}

void write_param_value_only(json::Writer& out, const ParamValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                out.number(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out.integer(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.boolean(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.string(v);
            } else {
                // The remaining alternative is the list of strings; an empty one gives an empty
                // array.
                out.begin_array();
                for (const auto& text : v) out.string(text);
                out.end_array();
            }
        },
        value.value);
}

void write_param_value(json::Writer& out, const ParamValue& value) {
    out.begin_object();
    out.key("type");
    out.string(value.type_name());
    out.key("value");
    write_param_value_only(out, value);
    out.end_object();
}

namespace {

constexpr std::string_view kTypeNames[] = {"float", "int", "bool", "text", "text_list"};

// Reader for the "type" member: accepts exactly one of the five names, case included, and can
// describe that choice for an error message.
struct TypeName {
    std::string expected() const { return json::one_of(kTypeNames); }
    std::expected<std::string, std::string> operator()(const nlohmann::json& value) const {
        for (std::string_view type : kTypeNames) {
            if (value == type) return std::string(type);
        }
        return json::other_kind();
    }
};

}  // namespace

ParamValue read_param_value(json::MemberReader& typed) {
    // Must be read before "value", since it decides which reader applies.
    const std::string type = typed.required("type", TypeName{});
    if (type == "float") return ParamValue{typed.required("value", json::number)};
    if (type == "int") return ParamValue{typed.required("value", json::int64)};
    if (type == "bool") return ParamValue{typed.required("value", json::boolean)};
    if (type == "text") return ParamValue{typed.required("value", json::text)};
    // Reached for every type but the four handled above.
    std::vector<std::string> texts;
    typed.elements("value", json::text,
                   [&](std::string text) { texts.push_back(std::move(text)); });
    return ParamValue{std::move(texts)};
}

}  // namespace quillmar
