// ParamMaps: a run's parameter values as the strategy reads them (`ctx:param`, `param_int`,
// `param_bool`, `param_text`). Numeric inputs (float, int, bool) live in `numeric`, text inputs in
// `text`; an id without an entry reads as the neutral value, never as an error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quillmar {

struct ParamMaps {
    std::map<std::string, double, std::less<>> numeric;
    std::map<std::string, std::string, std::less<>> text;
};

// 0.0 when absent.
double param_float(const ParamMaps& params, std::string_view id);
// The numeric value rounded half away from zero and saturated to 64 bits (NaN gives 0); 0 when
// absent.
std::int64_t param_int(const ParamMaps& params, std::string_view id);
// True when the numeric value is at least 0.5; false when absent.
bool param_bool(const ParamMaps& params, std::string_view id);
// The empty text when absent.
std::string_view param_text(const ParamMaps& params, std::string_view id);

// `value` rounded half away from zero, saturated to the 64-bit range; NaN gives 0.
std::int64_t saturating_round(double value);

}  // namespace quillmar
