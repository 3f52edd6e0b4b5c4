#include "scripts/strategy/diagnostics.h"

#include "common/json/json_writer.h"

namespace quillmar {

std::string_view phase_name(DiagnosticPhase phase) {
    switch (phase) {
        case DiagnosticPhase::Parse:
            return "parse";
        case DiagnosticPhase::Manifest:
            return "manifest";
        case DiagnosticPhase::Data:
            return "data";
        case DiagnosticPhase::Calculate:
            return "calculate";
        case DiagnosticPhase::Render:
            return "render";
        case DiagnosticPhase::Capability:
            return "capability";
    }
    return "manifest";
}

std::string_view severity_name(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::Info:
            return "info";
        case DiagnosticSeverity::Warning:
            return "warning";
        case DiagnosticSeverity::Error:
            return "error";
    }
    return "error";
}

Diagnostic error_diagnostic(DiagnosticPhase phase, std::string code, std::string message) {
    Diagnostic d;
    d.phase = phase;
    d.severity = DiagnosticSeverity::Error;
    d.code = std::move(code);
    d.message = std::move(message);
    return d;
}

bool has_error(const std::vector<Diagnostic>& diagnostics) {
    for (const auto& d : diagnostics)
        if (d.severity == DiagnosticSeverity::Error) return true;
    return false;
}

std::string join_messages(const std::vector<Diagnostic>& diagnostics) {
    std::string out;
    for (const auto& d : diagnostics) {
        if (!out.empty()) out += "; ";
        out += d.message;
    }
    return out;
}

void write_diagnostic(json::Writer& out, const Diagnostic& d) {
    out.begin_object();
    out.key("phase");
    out.string(phase_name(d.phase));
    out.key("severity");
    out.string(severity_name(d.severity));
    out.key("code");
    out.string(d.code);
    out.key("message");
    out.string(d.message);
    if (d.line) {
        out.key("line");
        out.unsigned_integer(*d.line);
    }
    if (d.column) {
        out.key("column");
        out.unsigned_integer(*d.column);
    }
    if (d.hint) {
        out.key("hint");
        out.string(*d.hint);
    }
    out.end_object();
}

}  // namespace quillmar
