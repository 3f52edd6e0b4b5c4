// ParamValue: one typed strategy value — an input's declared default, or a parameter supplied
// for a run. The one definition shared by the manifest, the parameter checks and the backtest
// spec; its JSON form is {"type": …, "value": …} wherever it is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json_writer.h"
#include "common/json/member_reader.h"

namespace quillmar {

struct ParamValue {
    std::variant<double, std::int64_t, bool, std::string, std::vector<std::string>> value;

    // "float", "int", "bool", "text" or "text_list".
    std::string_view type_name() const;

    friend bool operator==(const ParamValue&, const ParamValue&) = default;
};

// Writes {"type": …, "value": …} in the writer's layout; a non-finite float value is null.
void write_param_value(json::Writer& out, const ParamValue& value);
// Writes the value alone, as the "value" member above holds it.
void write_param_value_only(json::Writer& out, const ParamValue& value);

// Reads the object {"type": ..., "value": ...} as write_param_value writes it (a float written as
// null is not read back); problems are left in the reader, which names the member.
ParamValue read_param_value(json::MemberReader& typed);

}  // namespace quillmar
