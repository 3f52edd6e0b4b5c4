#include "scripts/strategy/param_value.h"

namespace quillmar {

std::string_view ParamValue::type_name() const {
    constexpr std::string_view kNames[] = {"float", "int", "bool", "text", "text_list"};
    return kNames[value.index()];
}

}  // namespace quillmar
