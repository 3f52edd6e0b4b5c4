// What a strategy declares about itself: the manifest, its typed inputs and parameter values,
// with their names and JSON layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmar::json {
class PrettyWriter;
}

namespace quillmar::strategy {

// Declaration order gives the numbering 0..9.
enum class Capability : std::uint8_t {
    bars,
    flow,
    footprint,
    trades,
    open_interest,
    funding,
    liquidations,
    depth,
    cross_symbol,
    http,
};

std::string_view capability_name(Capability capability);
// A script's capability name, matched after trimming Unicode white space and folding ASCII
// letters to lower case; also accepts "oi", "liqs" and "order_book". Nothing for unknown names.
std::optional<Capability> parse_capability(std::string_view text);

// The shared input vocabulary; strategies declare only the first three.
enum class InputKind : std::uint8_t {
    float_input,
    int_input,
    bool_input,
    select,
    multi_select,
    color,
    line_style,
    source,
    timeframe,
    symbol,
    session,
    string,
    time,
    date,
};

std::string_view input_kind_name(InputKind kind);   // "float", "int", ..., "multi_select"
std::string_view input_kind_title(InputKind kind);  // "Float", "Int", ..., "MultiSelect"

// A typed parameter value: float, int, bool, text or text list (in that variant order).
struct ParamValue {
    std::variant<double, std::int64_t, bool, std::string, std::vector<std::string>> value;

    static ParamValue of_float(double v) { return {v}; }
    static ParamValue of_int(std::int64_t v) { return {v}; }
    static ParamValue of_bool(bool v) { return {v}; }
    static ParamValue of_text(std::string v) { return {std::move(v)}; }
    static ParamValue of_text_list(std::vector<std::string> v) { return {std::move(v)}; }

    friend bool operator==(const ParamValue&, const ParamValue&) = default;
};

// "float", "int", "bool", "text" or "text_list".
std::string_view param_type_name(const ParamValue& value);

struct InputOption {
    std::string value;
    std::string label;

    friend bool operator==(const InputOption&, const InputOption&) = default;
};

struct StrategyInput {
    std::string id;
    std::string label;
    std::string group;
    InputKind kind = InputKind::float_input;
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
    std::vector<Capability> capabilities{Capability::bars};
    std::uint32_t pyramiding = 0;
    std::vector<StrategyInput> inputs;

    friend bool operator==(const StrategyManifest&, const StrategyManifest&) = default;
};

inline constexpr std::uint32_t kSupportedApiVersion = 3;

// True for 1 or more ASCII letters, digits, '.', '_' or '-'.
bool is_valid_identifier(std::string_view id);

void write_param_value(json::PrettyWriter& out, const ParamValue& value);
void write_input(json::PrettyWriter& out, const StrategyInput& input);
void write_manifest(json::PrettyWriter& out, const StrategyManifest& manifest);

}  // namespace quillmar::strategy
