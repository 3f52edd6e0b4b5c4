// The one JSON writer of quillmar-backtest, in two layouts: pretty (two-space indentation, one
// member or element per line, for printed documents) and compact (no white space, for the
// canonical texts a digest is taken over). Streamed as it is written.
//
// Every document the program writes goes through this class, so the layout, the string escaping
// and the number forms are decided here and nowhere else. Nothing is held beyond the current
// nesting depth and one block of text: a million-bar report is written without a document string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmar::json {

// Room for any number text the writer produces.
inline constexpr std::size_t kNumberTextBytes = 40;

// Writes a double in the documents' number form into `out` (at least kNumberTextBytes) and
// returns its length: shortest round-trip digits, positional for decimal exponents -5..15
// (always with a fractional digit), otherwise `d.ddde±x`; "null" when not finite.
std::size_t format_double_to(char* out, double value);
// The same as a string.
std::string format_double(double value);

// Appends `text` as a JSON string literal (quotes included) with the documents' escaping rules.
void append_quoted(std::string& out, std::string_view text);

enum class Layout { Pretty, Compact };

class Writer {
  public:
    // Writes to `out`, which must outlive the writer. Output is buffered; `finish` flushes.
    explicit Writer(std::FILE* out, Layout layout = Layout::Pretty);
    // Collects into a string instead of a stream (canonical texts, tests, small documents).
    explicit Writer(Layout layout = Layout::Pretty);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Names the next member of the current object.
    void key(std::string_view name);

    void string(std::string_view text);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void number(double value);  // null when not finite
    // The number, or null where there is none.
    void number_or_null(const std::optional<double>& value);
    void boolean(bool value);
    void null();
    // Writes already formatted JSON value text as it is (a literal the caller vouches for).
    void raw_value(std::string_view text);
    // The same for text made in place: `format(char* at)` writes at most `max_bytes` bytes at `at`
    // and returns how many it wrote. Spares a copy of values formatted by the millions.
    template <typename Format>
    void formatted_value(std::size_t max_bytes, Format&& format) {
        before_value();
        char* at = room(max_bytes);
        used_ += format(at);
    }
    // An array of numbers, null where there is none: the text of begin_array, number_or_null of
    // each value and end_array, written in one pass (a plot series has a value per bar). A long
    // one is formatted in slices on four threads at once, a few megabytes at a time.
    void number_array(std::span<const std::optional<double>> values);

    // Flushes buffered text; false when the underlying stream reported an error at any point.
    bool finish();
    // The collected text of a writer made without a stream.
    const std::string& text();

  private:
    void before_value();
    void newline_indent();
    // The next `bytes` bytes of the buffer, written out or grown as needed to make room.
    char* room(std::size_t bytes) {
        if (buffer_.size() - used_ < bytes) make_room(bytes);
        return buffer_.data() + used_;
    }
    void make_room(std::size_t bytes);
    void put(char c);
    void put(std::string_view text);
    void put_quoted(std::string_view text);
    void write_out();
    void put_numbers_in_parallel(std::span<const std::optional<double>> values,
                                 std::string_view separator);

    std::FILE* out_ = nullptr;
    Layout layout_ = Layout::Pretty;
    // [0, used_) is text not yet written out; the rest is room.
    std::string buffer_;
    std::size_t used_ = 0;
    std::size_t depth_ = 0;  // open containers
    // The innermost open container has no member yet. Every outer one has: the inner is in it.
    bool fresh_ = false;
    bool after_key_ = false;
    bool failed_ = false;
};

}  // namespace quillmar::json
