// Parameters of a run: checking the supplied values against the strategy's declared inputs, and
// converting values into the `ParamMaps` the strategy reads.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "scripts/strategy/diagnostics.h"
#include "scripts/strategy/manifest.h"
#include "scripts/strategy/param_maps.h"

namespace quillmar {

// The supplied parameters by input id, as a backtest specification carries them.
using ParamValueMap = std::map<std::string, ParamValue>;

// A parameter as given: typed already (a spec file's {"type": ..., "value": ...}), or text to be
// typed by the kind of the input it names (`--param fast=12`).
using ParamInput = std::variant<ParamValue, std::string>;

// Each parameter typed: a typed one as it is; a text one by the kind of the input it names (a
// float input reads any number, an int input a whole number, a bool input true or false). Text
// that does not fit its input, or that names no input, is typed by its own form (a whole number,
// a number, true or false, else text), so that the parameter check reports it as the strategy's
// own parameters are reported: not declared, wrong type or out of range.
ParamValueMap typed_params(const std::map<std::string, ParamInput>& params,
                           const StrategyManifest& manifest);

// One diagnostic per rejected parameter, visiting `supplied` in ascending id order:
// "strategy.param.unknown", "strategy.param.type" or "strategy.param.range". Empty when every
// value fits its declared input.
std::vector<Diagnostic> resolve_params(const StrategyManifest& manifest,
                                       const ParamValueMap& supplied);

// `supplied` converted into the numeric and text maps (floats, ints as floats, bools as 1.0/0.0;
// texts, and text lists as their compact JSON array).
ParamMaps resolved_param_maps(const ParamValueMap& supplied);

// The declared defaults, in input order, overlaid with `resolved`.
ParamMaps merged_param_maps(const StrategyManifest& manifest, const ParamMaps& resolved);

}  // namespace quillmar
