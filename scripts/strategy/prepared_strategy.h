// PreparedStrategy: a strategy read and inspected once. The source, its hash and its inspection
// (manifest and diagnostics) are held together, so an inspection always belongs to its source,
// and every run, sweep combination and tool call made from it reuses the inspection instead of
// running `manifest()` again. It is immutable; copies share the inspected source, so worker
// threads may share one.
//
// Parameters belong to each run's spec; the prepared strategy types and checks them against its
// manifest without inspecting again.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scripts/lua_host/limits.h"
#include "scripts/strategy/diagnostics.h"
#include "scripts/strategy/inspection.h"
#include "scripts/strategy/manifest.h"
#include "scripts/strategy/parameters.h"

namespace quillmar {

class PreparedStrategy {
  public:
    const std::string& source() const;
    // SHA-256 of the source bytes, 64 lower-case hex digits.
    const std::string& source_hash() const;
    const StrategyInspection& inspection() const;
    const StrategyManifest& manifest() const;
    // The limits the inspection ran under; runs of this strategy use the same.
    const ScriptLimits& limits() const;
    // True when no diagnostic of the inspection is an error: only such a strategy runs.
    bool runnable() const;

    // `inputs` typed by the kinds of the inputs they name (see `typed_params`).
    ParamValueMap typed_params(const std::map<std::string, ParamInput>& inputs) const;
    // One diagnostic per parameter the manifest rejects (see `resolve_params`); empty when all fit.
    std::vector<Diagnostic> check_params(const ParamValueMap& params) const;

    struct Inspected;  // the implementation's; opaque to callers

  private:
    explicit PreparedStrategy(std::shared_ptr<const Inspected> inspected);
    std::shared_ptr<const Inspected> inspected_;

    friend PreparedStrategy prepare_strategy(std::string, const ScriptLimits&, ScriptPrint);
};

// Inspects `source` under `limits`; `print` says where the one run of the script's top level and
// `manifest()` prints. Never fails: a strategy with errors is prepared too, and `runnable()` tells.
PreparedStrategy prepare_strategy(std::string source, const ScriptLimits& limits = {},
                                  ScriptPrint print = ScriptPrint::Shown);

}  // namespace quillmar
