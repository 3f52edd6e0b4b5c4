// Inspection of a strategy: its source hash, manifest and diagnostics, found by running
// `manifest()` in a throw-away engine that knows only the manifest-time functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scripts/lua_host/limits.h"
#include "scripts/strategy/diagnostics.h"
#include "scripts/strategy/manifest.h"

namespace quillmar::json {
class Writer;
}

namespace quillmar {

struct StrategyInspection {
    std::string source_hash;  // SHA-256 of the source bytes, 64 lower-case hex digits
    StrategyManifest manifest;
    std::vector<Diagnostic> diagnostics;  // in the order raised; empty for a clean strategy
};

// Where the script's `print` writes: standard output, nowhere, or standard error (for commands
// whose standard output carries a document). The program prints the first inspection of a file;
// the ones a run repeats internally stay silent, so a line appears as often as the user's code
// runs.
enum class ScriptPrint { Shown, Silent, StandardError };

// Never fails: every problem becomes a diagnostic, and the manifest is always filled (the
// default manifest where the script declared none or did not compile). The same source and
// limits (and module files) always give the same inspection.
StrategyInspection inspect_strategy(std::string_view source, const ScriptLimits& limits,
                                    ScriptPrint print = ScriptPrint::Shown);

// The inspection as a JSON object: source_hash, manifest, diagnostics.
void write_inspection(json::Writer& out, const StrategyInspection& inspection);

// The pretty JSON document of the inspection (no trailing line feed).
std::string inspection_document(const StrategyInspection& inspection);

}  // namespace quillmar
