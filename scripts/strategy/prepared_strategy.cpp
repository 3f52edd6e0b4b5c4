#include "scripts/strategy/prepared_strategy.h"

#include <utility>

namespace quillmar {

struct PreparedStrategy::Inspected {
    std::string source;
    StrategyInspection inspection;
    ScriptLimits limits;
};

PreparedStrategy::PreparedStrategy(std::shared_ptr<const Inspected> inspected)
    : inspected_(std::move(inspected)) {}

const std::string& PreparedStrategy::source() const {
    return inspected_->source;
}
const std::string& PreparedStrategy::source_hash() const {
    return inspected_->inspection.source_hash;
}
const StrategyInspection& PreparedStrategy::inspection() const {
    return inspected_->inspection;
}
const StrategyManifest& PreparedStrategy::manifest() const {
    return inspected_->inspection.manifest;
}
const ScriptLimits& PreparedStrategy::limits() const {
    return inspected_->limits;
}
bool PreparedStrategy::runnable() const {
    return !has_error(inspected_->inspection.diagnostics);
}

ParamValueMap PreparedStrategy::typed_params(
    const std::map<std::string, ParamInput>& inputs) const {
    return quillmar::typed_params(inputs, manifest());
}

std::vector<Diagnostic> PreparedStrategy::check_params(const ParamValueMap& params) const {
    return resolve_params(manifest(), params);
}

PreparedStrategy prepare_strategy(std::string source, const ScriptLimits& limits,
                                  ScriptPrint print) {
    auto inspected = std::make_shared<PreparedStrategy::Inspected>();
    inspected->inspection = inspect_strategy(source, limits, print);
    inspected->source = std::move(source);
    inspected->limits = limits;
    return PreparedStrategy(std::move(inspected));
}

}  // namespace quillmar
