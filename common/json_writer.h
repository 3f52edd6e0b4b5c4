// The one JSON writer of quillmar-backtest: pretty, two-space layout, streamed as it is written.
//
// Every document the program prints (inspection, report) goes through this class, so the layout,
// the string escaping and the number forms are decided here and nowhere else. Nothing is held
// beyond the current nesting path: a 100000-bar report is written without a document string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::json {

// Text of a double in the documents' number form: shortest round-trip digits, positional for
// decimal exponents -5..15 (always with a fractional digit), otherwise `d.ddde±x`; "null" when
// not finite.
std::string format_double(double value);

// Appends `text` as a JSON string literal (quotes included) with the documents' escaping rules.
void append_quoted(std::string& out, std::string_view text);

class PrettyWriter {
  public:
    // Writes to `out`, which must outlive the writer. Output is buffered; `finish` flushes.
    explicit PrettyWriter(std::FILE* out);
    // Collects into a string instead of a stream (tests and small documents).
    PrettyWriter();
    PrettyWriter(const PrettyWriter&) = delete;
    PrettyWriter& operator=(const PrettyWriter&) = delete;
    ~PrettyWriter();

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Names the next member of the current object.
    void key(std::string_view name);

    void string(std::string_view text);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void number(double value);
    void boolean(bool value);
    void null();
    // Writes already formatted JSON value text as it is (a literal the caller vouches for).
    void raw_value(std::string_view text);

    // Flushes buffered text; false when the underlying stream reported an error at any point.
    bool finish();
    // The collected text of a writer made without a stream.
    const std::string& text() const { return buffer_; }

  private:
    void before_value();
    void newline_indent();
    void flush_if_large();

    std::FILE* out_ = nullptr;
    std::string buffer_;
    // One entry per open container: true while it has no member yet.
    std::vector<bool> empty_;
    bool after_key_ = false;
    bool failed_ = false;
};

}  // namespace quillmar::json
