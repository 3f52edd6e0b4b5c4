// The parameter grid of a sweep: one axis of values per `--grid ID=SPEC` option, and the
// combinations as their cross product in the order the options were given (the last axis moves
// fastest, as in nested loops). A combination is named by its index in that order.
//
// SPEC is a list "5,8,13", a range "5..30" (step 1) or "5..30:5" for int and float inputs,
// "true,false" for bool inputs, or a list of texts for inputs of any other kind. Float ranges are
// counted in exact decimals, so 0.1..0.3:0.1 gives 0.1, 0.2 and 0.3 and nothing in between.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/settings/backtest_options.h"
#include "scripts/strategy/manifest.h"
#include "scripts/strategy/param_value.h"

namespace quillmar {

// A sweep runs at most this many combinations; a larger grid is refused before anything runs.
inline constexpr std::uint64_t kMaxSweepCombinations = 100000;

// One `--grid` option as written.
struct GridOption {
    std::string id;
    std::string spec;
};

// "ID=SPEC" split at the first '='; the message names the option when it has no '=' or no id.
std::expected<GridOption, std::string> parse_grid_option(std::string_view text);

// One axis: a strategy input and its values, typed as a `--param` of the same text would be.
struct GridAxis {
    std::string id;
    std::vector<ParamValue> values;  // as written, ranges ascending; no value twice
};

// Why a grid was refused: its form (the command line is wrong) or its values (the strategy's
// inputs refuse them, in the parameter check's own words).
struct GridError {
    enum class Kind { Form, Values };
    Kind kind = Kind::Form;
    std::string message;  // begins with "--grid ID=SPEC: "
};

// Types every option's values by the manifest and checks each against its input as the run's
// parameter check will: declared, of the input's type, within its bounds. Refuses an id given
// twice or also fixed by `fixed_params`, a value listed twice, and a grid of more than
// kMaxSweepCombinations combinations (the message gives the count), all before any value list is
// built, so a huge range costs nothing.
std::expected<std::vector<GridAxis>, GridError> resolve_grid(
    std::span<const GridOption> options, const StrategyManifest& manifest,
    const std::map<std::string, ParamInput>& fixed_params);

// Number of combinations of `axes` (1 for no axis).
std::uint64_t combination_count(std::span<const GridAxis> axes);

// The values of combination `index` (< combination_count), one per axis, in axis order.
std::vector<ParamValue> combination_values(std::span<const GridAxis> axes, std::uint64_t index);

// A value as the command line writes it: whole numbers in decimal, floats in their shortest
// round-trip form, true or false, texts as they are. `--param ID=TEXT` reads it back exactly.
std::string param_text(const ParamValue& value);

}  // namespace quillmar
