#include "scripts/strategy/param_value.h"

#include <type_traits>

namespace quillmar {

std::string_view ParamValue::type_name() const {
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

}  // namespace quillmar
