// Diagnostics: every problem the strategy host finds, as a small structured record.
//
// Codes are dotted lower-case ("strategy.parse", "strategy.runtime", ...); the host itself only
// produces severity `error` without line, column or hint, but the record carries the optional
// fields for every producer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::json {
class Writer;
}

namespace quillmar {

enum class DiagnosticPhase : std::uint8_t { Parse, Manifest, Data, Calculate, Render, Capability };
enum class DiagnosticSeverity : std::uint8_t { Info, Warning, Error };

struct Diagnostic {
    DiagnosticPhase phase = DiagnosticPhase::Manifest;
    DiagnosticSeverity severity = DiagnosticSeverity::Error;
    std::string code;
    std::string message;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;
    std::optional<std::string> hint;

    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

std::string_view phase_name(DiagnosticPhase phase);
std::string_view severity_name(DiagnosticSeverity severity);

// An error diagnostic without line, column or hint: the only kind the host raises.
Diagnostic error_diagnostic(DiagnosticPhase phase, std::string code, std::string message);

// True when at least one diagnostic has severity error.
bool has_error(const std::vector<Diagnostic>& diagnostics);

// The messages of all diagnostics in order, joined by "; " (a run's failure text).
std::string join_messages(const std::vector<Diagnostic>& diagnostics);

// Writes one diagnostic as a JSON object: phase, severity, code, message, then line, column and
// hint only when present.
void write_diagnostic(json::Writer& out, const Diagnostic& diagnostic);

}  // namespace quillmar
