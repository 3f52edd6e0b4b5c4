// What the manifest-time functions (`strategy`, `input_float`, `input_int`, `input_bool`) collect
// during one inspection, and their registration in the inspection engine.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/strategy/diagnostics.h"
#include "scripts/strategy/manifest.h"

namespace quillmar {

class ScriptEngine;

struct ManifestCollector {
    int strategy_calls = 0;
    std::optional<StrategyManifest> manifest;  // the last one `strategy` built
    std::vector<StrategyInput> inputs;         // accepted declarations, in order
    std::vector<Diagnostic> diagnostics;       // raised by the functions, in call order
    // Off while the hook scan runs the chunk: calls are type-checked but leave no trace, so the
    // manifest call that follows is the only one that counts.
    bool recording = true;
    // Capabilities of the `strategy` call in progress (kept here, not in a frame a script error
    // could unwind).
    std::vector<Capability> pending_capabilities;
};

// Registers the four functions in `engine`, bound to `collector` (which must outlive the
// engine's calls).
std::expected<void, std::string> register_manifest_functions(ScriptEngine& engine,
                                                             ManifestCollector& collector);

}  // namespace quillmar
