/*
 * Reads parameter values by id from the two maps, turning the stored doubles back into ints and
 * bools on demand. The reads change nothing, and a missing id gives a neutral value.
 */
#include "scripts/strategy/param_maps.h"

#include <cmath>
#include <limits>

namespace quillmar {

std::int64_t saturating_round(double value) {
    // Tested first because NaN fails both range comparisons below and converting it to an integer
    // is undefined.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // 2^63 is exactly representable; everything at or above it saturates.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself fits the type, so only values below it saturate.
    if (rounded < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

double param_float(const ParamMaps& params, std::string_view id) {
    auto found = params.numeric.find(id);
    return found == params.numeric.end() ? 0.0 : found->second;
}

std::int64_t param_int(const ParamMaps& params, std::string_view id) {
    auto found = params.numeric.find(id);
    return found == params.numeric.end() ? 0 : saturating_round(found->second);
}

bool param_bool(const ParamMaps& params, std::string_view id) {
    auto found = params.numeric.find(id);
    return found != params.numeric.end() && found->second >= 0.5;
}

// The view points into the map's own string and is valid only while that entry is unchanged.
std::string_view param_text(const ParamMaps& params, std::string_view id) {
    auto found = params.text.find(id);
    return found == params.text.end() ? std::string_view{} : std::string_view(found->second);
}

}  // namespace quillmar
