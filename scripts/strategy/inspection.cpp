#include "scripts/strategy/inspection.h"

#include "common/json/json_writer.h"
#include "common/utf8.h"
#include "scripts/lua_host/script_engine.h"
#include "scripts/lua_host/source_hash.h"
#include "scripts/strategy/identifiers.h"
#include "scripts/strategy/manifest_collector.h"

namespace quillmar {

namespace {

Diagnostic manifest_error(std::string code, std::string message) {
    return error_diagnostic(DiagnosticPhase::Manifest, std::move(code), std::move(message));
}

void validate_manifest(const StrategyManifest& m, std::vector<Diagnostic>& out) {
    if (m.api_version != kSupportedApiVersion)
        out.push_back(manifest_error("strategy.api_version",
                                     "unsupported strategy api_version " +
                                         std::to_string(m.api_version) + "; expected " +
                                         std::to_string(kSupportedApiVersion)));
    if (!is_valid_identifier(m.id))
        out.push_back(manifest_error(
            "strategy.id", "strategy id must use ASCII letters, digits, '.', '_' or '-'"));
    if (trim_unicode_whitespace(m.title).empty())
        out.push_back(manifest_error("strategy.title", "strategy title cannot be empty"));
    for (Capability capability : m.capabilities) {
        if (capability != Capability::Bars && capability != Capability::Flow) {
            out.push_back(
                error_diagnostic(DiagnosticPhase::Capability, "strategy.capability.unsupported",
                                 "phase 1 backtests support only bars and flow capabilities"));
            break;
        }
    }
}

}  // namespace

StrategyInspection inspect_strategy(std::string_view source, const ScriptLimits& limits,
                                    ScriptPrint print) {
    StrategyInspection inspection;
    inspection.source_hash = sha256_hex(source);

    auto engine = ScriptEngine::create(limits);
    if (!engine) {
        inspection.diagnostics.push_back(
            error_diagnostic(DiagnosticPhase::Parse, "strategy.parse", engine.error()));
        return inspection;
    }
    if (print == ScriptPrint::Silent) (*engine)->silence_print();
    if (print == ScriptPrint::StandardError) (*engine)->print_to(stderr);
    auto compiled = (*engine)->compile(source);
    if (!compiled) {
        inspection.diagnostics.push_back(
            error_diagnostic(DiagnosticPhase::Parse, "strategy.parse", compiled.error()));
        return inspection;
    }

    ManifestCollector collector;
    if (auto registered = register_manifest_functions(**engine, collector); !registered) {
        inspection.diagnostics.push_back(
            manifest_error("strategy.manifest.runtime", registered.error()));
        return inspection;
    }

    // Lua defines functions by running the chunk: a first, silent run finds the hooks.
    collector.recording = false;
    HookScan hooks = (*engine)->scan_hooks();
    collector.recording = true;

    if (hooks.error) {
        collector.diagnostics.push_back(manifest_error("strategy.manifest.runtime", *hooks.error));
    } else if (hooks.manifest.defined && hooks.manifest.params == 0) {
        auto called = (*engine)->call_function("manifest");
        if (!called)
            collector.diagnostics.push_back(
                manifest_error("strategy.manifest.runtime", called.error()));
    } else {
        collector.diagnostics.push_back(
            manifest_error("strategy.manifest.missing", "strategy must define fn manifest()"));
    }
    if (!(hooks.on_bar.defined && hooks.on_bar.params == 1))
        collector.diagnostics.push_back(
            manifest_error("strategy.on_bar.missing", "strategy must define fn on_bar(ctx)"));
    if (collector.strategy_calls != 1)
        collector.diagnostics.push_back(manifest_error(
            "strategy.manifest.count", "manifest() must call strategy(#{...}) exactly once"));

    inspection.manifest = collector.manifest ? std::move(*collector.manifest) : StrategyManifest{};
    inspection.manifest.inputs = std::move(collector.inputs);
    inspection.diagnostics = std::move(collector.diagnostics);
    validate_manifest(inspection.manifest, inspection.diagnostics);
    return inspection;
}

void write_inspection(json::Writer& out, const StrategyInspection& inspection) {
    out.begin_object();
    out.key("source_hash");
    out.string(inspection.source_hash);
    out.key("manifest");
    write_manifest(out, inspection.manifest);
    out.key("diagnostics");
    out.begin_array();
    for (const auto& d : inspection.diagnostics) write_diagnostic(out, d);
    out.end_array();
    out.end_object();
}

std::string inspection_document(const StrategyInspection& inspection) {
    json::Writer out;
    write_inspection(out, inspection);
    return out.text();
}

}  // namespace quillmar
