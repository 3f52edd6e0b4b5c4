// What a strategy declares about itself: the manifest, its typed inputs and parameter values,
// with their names and JSON layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scripts/strategy/param_value.h"

namespace quillmar::json {
class Writer;
}

namespace quillmar {

// Declaration order gives the numbering 0..9.
enum class Capability : std::uint8_t {
    Bars,
    Flow,
    Footprint,
    Trades,
    OpenInterest,
    Funding,
    Liquidations,
    Depth,
    CrossSymbol,
    Http,
};

std::string_view capability_name(Capability capability);
// A script's capability name, matched after trimming Unicode white space and folding ASCII
// letters to lower case; also accepts "oi", "liqs" and "order_book". Nothing for unknown names.
std::optional<Capability> parse_capability(std::string_view text);

// The shared input vocabulary; strategies declare only the first three.
enum class InputKind : std::uint8_t {
    Float,
    Int,
    Bool,
    Select,
    MultiSelect,
    Color,
    LineStyle,
    Source,
    Timeframe,
    Symbol,
    Session,
    String,
    Time,
    Date,
};

std::string_view input_kind_name(InputKind kind);   // "float", "int", ..., "multi_select"
std::string_view input_kind_title(InputKind kind);  // "Float", "Int", ..., "MultiSelect"

struct InputOption {
    std::string value;
    std::string label;

    friend bool operator==(const InputOption&, const InputOption&) = default;
};

struct StrategyInput {
    std::string id;
    std::string label;
    std::string group;
    InputKind kind = InputKind::Float;
    ParamValue default_value;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> step;
    std::vector<InputOption> options;
    std::string tooltip;
    std::string inline_group;  // JSON key "inline"
    bool advanced = false;

    friend bool operator==(const StrategyInput&, const StrategyInput&) = default;
};

// Default-constructed, it is the default manifest.
struct StrategyManifest {
    std::uint32_t api_version = 3;
    std::string id;
    std::string title;
    std::string description;
    std::uint64_t history = 300;
    std::vector<Capability> capabilities{Capability::Bars};
    std::uint32_t pyramiding = 0;
    std::vector<StrategyInput> inputs;

    friend bool operator==(const StrategyManifest&, const StrategyManifest&) = default;
};

inline constexpr std::uint32_t kSupportedApiVersion = 3;

void write_input(json::Writer& out, const StrategyInput& input);
void write_manifest(json::Writer& out, const StrategyManifest& manifest);

}  // namespace quillmar
