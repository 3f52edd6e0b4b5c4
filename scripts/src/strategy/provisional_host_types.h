// PROVISIONAL stand-ins for the lua-host records until that branch lands; not to be committed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
namespace quillmar {
// prepare_strategy_runtime passes max_operations and callback_budget_ms on to the hook engine and
// keeps a copy of the whole struct in the runtime's state.
struct ScriptLimits {
    std::uint64_t max_operations = 800000;
    std::uint64_t callback_budget_ms = 250;
    std::uint64_t max_string_bytes = 131072;
    std::uint64_t max_array_len = 100000;
    std::uint64_t max_map_len = 4096;
};
enum class DiagnosticPhase { Parse, Manifest, Data, Calculate, Render, Capability };
enum class DiagnosticSeverity { Info, Warning, Error };
// A default-built record already counts as an error, so code that reports a warning or a note has
// to set the severity itself.
struct Diagnostic {
    DiagnosticPhase phase = DiagnosticPhase::Parse;
    DiagnosticSeverity severity = DiagnosticSeverity::Error;
    std::string code;
    std::string message;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;
    std::optional<std::string> hint;
};
enum class Capability { Bars, Flow, Footprint, Trades, OpenInterest, Funding, Liquidations, Depth, CrossSymbol, Http };
enum class InputKind { Float, Int, Bool, Select, MultiSelect, Color, LineStyle, Source, Timeframe, Symbol, Session, String, Time, Date };
}  // namespace quillmar
#include "backtest/src/engine/backtest_spec.h"
namespace quillmar {
// The order of the fields matters: inspect_strategy fills them by position, so its "len" input
// gets min 1, max 200 and, through the trailing empty braces, no step.
struct StrategyInput {
    std::string id;
    std::string label;
    std::string group;
    InputKind kind = InputKind::Float;
    ParamValue default_value;
    std::optional<double> min, max, step;
};
struct StrategyManifest {
    std::uint32_t api_version = 3;
    std::string id, title, description;
    std::uint64_t history = 300;
    std::vector<Capability> capabilities{Capability::Bars};
    std::uint32_t pyramiding = 0;
    std::vector<StrategyInput> inputs;
};
// The manifest counts only while no diagnostic has severity Error; prepare_strategy_runtime
// otherwise returns the diagnostics and drops the manifest.
struct StrategyInspection {
    std::string source_hash;
    StrategyManifest manifest;
    std::vector<Diagnostic> diagnostics;
};
StrategyInspection inspect_strategy(std::string_view source, const ScriptLimits& limits);
}  // namespace quillmar
