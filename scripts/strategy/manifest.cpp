#include "scripts/strategy/manifest.h"

#include "common/json/json_writer.h"
#include "common/utf8.h"

namespace quillmar {

std::string_view capability_name(Capability capability) {
    switch (capability) {
        case Capability::Bars:
            return "bars";
        case Capability::Flow:
            return "flow";
        case Capability::Footprint:
            return "footprint";
        case Capability::Trades:
            return "trades";
        case Capability::OpenInterest:
            return "open_interest";
        case Capability::Funding:
            return "funding";
        case Capability::Liquidations:
            return "liquidations";
        case Capability::Depth:
            return "depth";
        case Capability::CrossSymbol:
            return "cross_symbol";
        case Capability::Http:
            return "http";
    }
    return "bars";
}

std::optional<Capability> parse_capability(std::string_view text) {
    std::string name(trim_unicode_whitespace(text));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (int i = 0; i <= static_cast<int>(Capability::Http); ++i) {
        auto capability = static_cast<Capability>(i);
        if (name == capability_name(capability)) return capability;
    }
    if (name == "oi") return Capability::OpenInterest;
    if (name == "liqs") return Capability::Liquidations;
    if (name == "order_book") return Capability::Depth;
    return std::nullopt;
}

namespace {

struct KindNames {
    std::string_view name;
    std::string_view title;
};

constexpr KindNames kKindNames[] = {
    {"float", "Float"},
    {"int", "Int"},
    {"bool", "Bool"},
    {"select", "Select"},
    {"multi_select", "MultiSelect"},
    {"color", "Color"},
    {"line_style", "LineStyle"},
    {"source", "Source"},
    {"timeframe", "Timeframe"},
    {"symbol", "Symbol"},
    {"session", "Session"},
    {"string", "String"},
    {"time", "Time"},
    {"date", "Date"},
};

}  // namespace

std::string_view input_kind_name(InputKind kind) {
    return kKindNames[static_cast<int>(kind)].name;
}
std::string_view input_kind_title(InputKind kind) {
    return kKindNames[static_cast<int>(kind)].title;
}

void write_input(json::Writer& out, const StrategyInput& input) {
    out.begin_object();
    out.key("id");
    out.string(input.id);
    out.key("label");
    out.string(input.label);
    out.key("group");
    out.string(input.group);
    out.key("kind");
    out.string(input_kind_name(input.kind));
    out.key("default");
    write_param_value(out, input.default_value);
    auto optional_number = [&](std::string_view key, const std::optional<double>& value) {
        if (!value) return;
        out.key(key);
        out.number(*value);
    };
    optional_number("min", input.min);
    optional_number("max", input.max);
    optional_number("step", input.step);
    out.key("options");
    out.begin_array();
    for (const auto& option : input.options) {
        out.begin_object();
        out.key("value");
        out.string(option.value);
        out.key("label");
        out.string(option.label);
        out.end_object();
    }
    out.end_array();
    out.key("tooltip");
    out.string(input.tooltip);
    out.key("inline");
    out.string(input.inline_group);
    out.key("advanced");
    out.boolean(input.advanced);
    out.end_object();
}

void write_manifest(json::Writer& out, const StrategyManifest& manifest) {
    out.begin_object();
    out.key("api_version");
    out.unsigned_integer(manifest.api_version);
    out.key("id");
    out.string(manifest.id);
    out.key("title");
    out.string(manifest.title);
    out.key("description");
    out.string(manifest.description);
    out.key("history");
    out.unsigned_integer(manifest.history);
    out.key("capabilities");
    out.begin_array();
    for (Capability capability : manifest.capabilities) out.string(capability_name(capability));
    out.end_array();
    out.key("pyramiding");
    out.unsigned_integer(manifest.pyramiding);
    out.key("inputs");
    out.begin_array();
    for (const auto& input : manifest.inputs) write_input(out, input);
    out.end_array();
    out.end_object();
}

}  // namespace quillmar
