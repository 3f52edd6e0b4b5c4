// PROVISIONAL: stands in for lua-host's inspection until it lands; not to be committed.
#include "scripts/src/strategy/provisional_host_types.h"
namespace quillmar {
// Builds the inspection from marker substrings found anywhere in the source, without parsing it: a
// source containing "--flow" gets the capabilities Bars and Flow. History is 0 instead of the
// record's default 300, or 3 with "--history3". The limits are ignored, and source_hash and
// diagnostics stay empty.
StrategyInspection inspect_strategy(std::string_view source, const ScriptLimits&) {
    StrategyInspection inspection;
    inspection.manifest.history = 0;
    if (source.find("--flow") != std::string_view::npos) inspection.manifest.capabilities.push_back(Capability::Flow);
    if (source.find("--inputs") != std::string_view::npos) {
        inspection.manifest.inputs.push_back({"len", "len", "", InputKind::Int, ParamValue{std::int64_t{14}}, 1.0, 200.0, {}});
        inspection.manifest.inputs.push_back({"mult", "mult", "", InputKind::Float, ParamValue{2.5}, 0.0, 10.0, {}});
        inspection.manifest.inputs.push_back({"on", "on", "", InputKind::Bool, ParamValue{true}, 0.0, 1.0, {}});
    }
    if (source.find("--history3") != std::string_view::npos) inspection.manifest.history = 3;
    return inspection;
}
}  // namespace quillmar
