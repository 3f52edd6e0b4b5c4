// The strict JSON reader of both programs: one JSON value per text, with a nesting limit, and
// failure descriptions that end with the position ("... at line L, column C").
//
// Every text it parses comes from outside (MCP input lines, the endpoint file, the desktop
// application's answers, spec files, sweep plans), so the reader never recurses and refuses nesting
// deeper than `kMaxJsonDepth`: values it returns can be copied and written without exhausting the
// stack. A leading byte-order mark is an error, and descriptions never quote what was read (a
// string, a number's text), so a secret in a damaged file does not leak into a message.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmar::json {

inline constexpr int kMaxJsonDepth = 128;

// The text of a number as it was written, wanted at a member path from the top-level object
// ({"id"}, {"params", "requestId"}). The value holds a number past the 64-bit integers as a
// double, so a number that must go back exactly as it came is taken from here.
struct NumberText {
    std::span<const std::string_view> path;
    std::optional<std::string> text;  // set when the value at `path` is a number
};

// Parses `text` as exactly one JSON value; only JSON white space may surround it (a NUL byte is
// not white space, nor the end of the text). Fills in the texts of `number_texts`.
std::expected<nlohmann::json, std::string> read_json(std::string_view text,
                                                     std::span<NumberText> number_texts = {});

enum class MemberType { u32, string, boolean, optional_string, any };

// One named member of a record object: its type, and whether it must be present.
struct MemberRule {
    std::string_view name;
    MemberType type;
    bool required;
};

// As `read_json`, for a text that must be one object (a record). Members named in `rules` are
// checked as they are read: type and range, at most once each; the first required member that is
// missing is reported at the object's end. Other members are kept and not checked. This is the
// MCP bridge's check of the desktop application's records, and its descriptions are the bridge's
// own ("invalid type: string, expected a boolean at line 1, column 9"); other readers check
// members after the parse with member_reader.h.
std::expected<nlohmann::json, std::string> read_json_record(std::string_view text,
                                                            std::span<const MemberRule> rules);

}  // namespace quillmar::json
