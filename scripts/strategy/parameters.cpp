/*
 * Takes a run's parameters from raw input to the maps a strategy reads. `typed_params` gives plain
 * text a type using the manifest, `resolve_params` checks the typed values against the declared
 * inputs, `resolved_param_maps` flattens them, and `merged_param_maps` lays them over the declared
 * defaults. The steps are separate calls: flattening and merging check nothing, so the diagnostics
 * have to be looked at by the caller.
 */
#include "scripts/strategy/parameters.h"

#include <cmath>
#include <optional>

#include "common/json/json_writer.h"
#include "common/number_text.h"
#include "common/utf8.h"

namespace quillmar {

namespace {

// All parameter problems share the Manifest phase and Error severity; the code tells them apart.
Diagnostic param_diagnostic(const char* code, std::string message) {
    Diagnostic diagnostic;
    diagnostic.phase = DiagnosticPhase::Manifest;
    diagnostic.severity = DiagnosticSeverity::Error;
    diagnostic.code = code;
    diagnostic.message = std::move(message);
    return diagnostic;
}

// The value as the input's kind accepts it, or nothing when the variant does not fit the kind.
std::optional<double> accepted_number(InputKind kind, const ParamValue& value) {
    switch (kind) {
        case InputKind::Float:
            // An integer widens for a float input, so 3 is accepted as 3.0. The reverse doesn't
            // hold: an int input refuses a float, even 3.0.
            if (auto* f = std::get_if<double>(&value.value)) return *f;
            if (auto* i = std::get_if<std::int64_t>(&value.value)) return static_cast<double>(*i);
            return std::nullopt;
        case InputKind::Int:
            if (auto* i = std::get_if<std::int64_t>(&value.value)) return static_cast<double>(*i);
            return std::nullopt;
        case InputKind::Bool:
            if (auto* b = std::get_if<bool>(&value.value)) return *b ? 1.0 : 0.0;
            return std::nullopt;
        // No value fits the other kinds, so a parameter for such an input is reported as a type
        // mismatch.
        default:
            return std::nullopt;
    }
}

// The list as the compact JSON array text a strategy reads; a list holding text that is not
// valid UTF-8 reads as the empty list.
std::string text_list_json(const std::vector<std::string>& items) {
    json::Writer out(json::Layout::Compact);
    out.begin_array();
    for (const std::string& item : items) {
        if (!is_valid_utf8(item)) return "[]";
        out.string(item);
    }
    out.end_array();
    return out.text();
}

// Stores numbers, ints and bools as doubles in `numeric`, and text and lists in `text`. An
// existing entry in the same map is replaced.
void enter(ParamMaps& maps, const std::string& id, const ParamValue& value) {
    if (auto* f = std::get_if<double>(&value.value)) {
        maps.numeric.insert_or_assign(id, *f);
    } else if (auto* i = std::get_if<std::int64_t>(&value.value)) {
        maps.numeric.insert_or_assign(id, static_cast<double>(*i));
    } else if (auto* b = std::get_if<bool>(&value.value)) {
        maps.numeric.insert_or_assign(id, *b ? 1.0 : 0.0);
    } else if (auto* text = std::get_if<std::string>(&value.value)) {
        maps.text.insert_or_assign(id, *text);
    } else if (auto* list = std::get_if<std::vector<std::string>>(&value.value)) {
        maps.text.insert_or_assign(id, text_list_json(*list));
    }
}

// Exact match only: "True" and "1" are not bools.
std::optional<bool> truth(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// The value's own form, for text that fits no declared input.
ParamValue by_form(const std::string& text) {
    // Whole numbers are tried first; otherwise text such as "7" could become a float and then be
    // refused by an int input.
    if (auto integer = parse_whole_number<std::int64_t>(text)) return ParamValue{*integer};
    if (auto number = parse_number(text)) return ParamValue{*number};
    if (auto flag = truth(text)) return ParamValue{*flag};
    return ParamValue{text};
}

// Uses the declared kind when the text parses as that kind, and otherwise falls back to the text's
// own form. The fallback isn't an error here: "2.5" for an int input becomes a float, and
// `resolve_params` then reports the type mismatch.
ParamValue typed_text(const std::string& id, const std::string& text,
                      const StrategyManifest& manifest) {
    for (const StrategyInput& input : manifest.inputs) {
        if (input.id != id) continue;
        switch (input.kind) {
            case InputKind::Float:
                if (auto number = parse_number(text)) return ParamValue{*number};
                break;
            case InputKind::Int:
                if (auto integer = parse_whole_number<std::int64_t>(text)) {
                    return ParamValue{*integer};
                }
                break;
            case InputKind::Bool:
                if (auto flag = truth(text)) return ParamValue{*flag};
                break;
            default:
                break;
        }
        // Leaves the loop after the matching input; the breaks above only leave the switch.
        break;
    }
    return by_form(text);
}

}  // namespace

// Values that already have a type pass through unchanged, even if they don't fit the input. Just
// plain text is interpreted.
ParamValueMap typed_params(const std::map<std::string, ParamInput>& params,
                           const StrategyManifest& manifest) {
    ParamValueMap typed;
    for (const auto& [id, input] : params) {
        if (const auto* value = std::get_if<ParamValue>(&input)) {
            typed[id] = *value;
        } else {
            typed[id] = typed_text(id, std::get<std::string>(input), manifest);
        }
    }
    return typed;
}

// Reports at most one problem per parameter: unknown id, then type, then range. An empty result
// means every supplied value fits. Declared inputs that were not supplied are not mentioned, since
// their defaults apply.
std::vector<Diagnostic> resolve_params(const StrategyManifest& manifest,
                                       const ParamValueMap& supplied) {
    std::vector<Diagnostic> diagnostics;
    for (const auto& [id, value] : supplied) {
        const StrategyInput* input = nullptr;
        for (const StrategyInput& candidate : manifest.inputs) {
            if (candidate.id == id) {
                input = &candidate;
                break;
            }
        }
        if (!input) {
            diagnostics.push_back(
                param_diagnostic("strategy.param.unknown",
                                 "parameter '" + id + "' is not declared by this strategy"));
            continue;
        }
        const auto number = accepted_number(input->kind, value);
        if (!number) {
            diagnostics.push_back(param_diagnostic(
                "strategy.param.type", "parameter '" + id + "' does not match input type " +
                                           std::string(input_kind_title(input->kind))));
            continue;
        }
        // `accepted_number` gives a bool as 0 or 1, so there is no range to check.
        if (input->kind == InputKind::Bool) continue;
        // Bounds are inclusive, and a missing bound is open: with min 1 and max 10, both 1 and 10
        // pass. The finite test matters for NaN, which would slip through the negated comparisons.
        const bool in_range = std::isfinite(*number) && !(input->min && *number < *input->min) &&
                              !(input->max && *number > *input->max);
        if (!in_range) {
            diagnostics.push_back(param_diagnostic(
                "strategy.param.range", "parameter '" + id + "' is outside its declared range"));
        }
    }
    return diagnostics;
}

ParamMaps resolved_param_maps(const ParamValueMap& supplied) {
    ParamMaps maps;
    for (const auto& [id, value] : supplied) enter(maps, id, value);
    return maps;
}

// Defaults go in first so that the run's values overwrite them. An entry in `resolved` with no
// declared input is kept as well.
ParamMaps merged_param_maps(const StrategyManifest& manifest, const ParamMaps& resolved) {
    ParamMaps maps;
    for (const StrategyInput& input : manifest.inputs) enter(maps, input.id, input.default_value);
    for (const auto& [id, value] : resolved.numeric) maps.numeric.insert_or_assign(id, value);
    for (const auto& [id, text] : resolved.text) maps.text.insert_or_assign(id, text);
    return maps;
}

}  // namespace quillmar
