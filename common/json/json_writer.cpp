#include "common/json/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace quillmar::json {

std::size_t format_double_to(char* out, double value) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    if (value == 0.0) {
        const bool negative = std::signbit(value);
        std::memcpy(out, "-0.0", 4);
        if (!negative) std::memmove(out, out + 1, 3);
        return negative ? 4 : 3;
    }

    // The scientific form gives exactly the shortest round-trip digits, `d[.ddd]e±XX[X]`; it is
    // rearranged where it stands.
    char* const end =
        std::to_chars(out, out + kNumberTextBytes, value, std::chars_format::scientific).ptr;
    char* const first = out + (*out == '-' ? 1 : 0);
    char* const e = end[-4] == 'e' ? end - 4 : end - 5;
    int magnitude = 0;
    for (const char* p = e + 2; p < end; ++p) magnitude = magnitude * 10 + (*p - '0');
    const int exponent = e[1] == '-' ? -magnitude : magnitude;
    // Digits after the first, which stand after the point from first + 2 to e.
    const int fraction = e > first + 1 ? static_cast<int>(e - first - 2) : 0;

    if (exponent >= 0 && exponent <= 15) {
        if (fraction <= exponent) {
            std::memmove(first + 1, first + 2, static_cast<std::size_t>(fraction));
            char* at = first + 1 + fraction;
            for (int i = fraction; i < exponent; ++i) *at++ = '0';
            *at++ = '.';
            *at++ = '0';
            return static_cast<std::size_t>(at - out);
        }
        std::memmove(first + 1, first + 2, static_cast<std::size_t>(exponent));
        first[1 + exponent] = '.';
        return static_cast<std::size_t>(e - out);
    }
    if (exponent < 0 && exponent >= -5) {
        // "0." and -exponent - 1 zeros before the digits.
        const int shift = 1 - exponent;
        std::memmove(first + shift + 1, first + 2, static_cast<std::size_t>(fraction));
        first[shift] = first[0];
        first[0] = '0';
        first[1] = '.';
        for (int i = 2; i < shift; ++i) first[i] = '0';
        return static_cast<std::size_t>(first + shift + 1 + fraction - out);
    }
    // The exponent without the leading zero to_chars gives one of a single digit.
    char* at = e + 2;
    if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
    if (magnitude >= 10) *at++ = static_cast<char>('0' + magnitude / 10 % 10);
    *at++ = static_cast<char>('0' + magnitude % 10);
    return static_cast<std::size_t>(at - out);
}

std::string format_double(double value) {
    char text[kNumberTextBytes];
    return std::string(text, format_double_to(text, value));
}

namespace {

// Text up to this long is quoted straight into the buffer, in room for every byte escaped.
constexpr std::size_t kShortText = 256;
// A stream is written in blocks of this size: few system calls, and memory stays flat however
// long the document is.
constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
// Arrays of numbers this long are formatted on several threads.
constexpr std::size_t kParallelValues = std::size_t{1} << 16;
// A newline and the indentation of the most deeply nested values, copied whole and cut to depth.
constexpr std::size_t kIndentDepth = 24;
constexpr auto kIndent = [] {
    std::array<char, 1 + 2 * kIndentDepth> text{};
    text.fill(' ');
    text[0] = '\n';
    return text;
}();

// True for the bytes a string literal cannot hold as they are.
constexpr bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Whether some byte of `text` needs an escape, tested eight bytes at a time: a byte below 0x20
// borrows into its top bit when 0x20 is taken from it, and so does a zero byte, which a quote or
// a backslash becomes when it is XORed with itself.
bool any_needs_escape(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kTops = 0x8080808080808080;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, text.data() + i, 8);
        const std::uint64_t quotes = bytes ^ (kOnes * '"');
        const std::uint64_t backslashes = bytes ^ (kOnes * '\\');
        const std::uint64_t found = ((bytes - kOnes * 0x20) & ~bytes) |
                                    ((quotes - kOnes) & ~quotes) |
                                    ((backslashes - kOnes) & ~backslashes);
        if ((found & kTops) != 0) return true;
    }
    for (; i < text.size(); ++i) {
        if (needs_escape(static_cast<unsigned char>(text[i]))) return true;
    }
    return false;
}

// Writes the escape of `c` (one that needs_escape) at `at`; returns its length, 2 or 6.
std::size_t write_escape(char* at, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    char letter = 0;
    switch (c) {
        case '"':
            letter = '"';
            break;
        case '\\':
            letter = '\\';
            break;
        case 0x08:
            letter = 'b';
            break;
        case 0x09:
            letter = 't';
            break;
        case 0x0A:
            letter = 'n';
            break;
        case 0x0C:
            letter = 'f';
            break;
        case 0x0D:
            letter = 'r';
            break;
        default:
            std::memcpy(at, "\\u00", 4);
            at[4] = hex[c >> 4];
            at[5] = hex[c & 0xF];
            return 6;
    }
    at[0] = '\\';
    at[1] = letter;
    return 2;
}

// Writes `text` quoted and escaped at `at`, which has room for 6 bytes per byte of it and the
// quotes; returns the length written.
std::size_t quote_to(char* at, std::string_view text) {
    // Nearly every text, each key among them, needs no escape and is copied whole.
    if (!any_needs_escape(text)) {
        at[0] = '"';
        std::memcpy(at + 1, text.data(), text.size());
        at[text.size() + 1] = '"';
        return text.size() + 2;
    }
    char* const start = at;
    *at++ = '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) {
            at += write_escape(at, byte);
        } else {
            *at++ = c;
        }
    }
    *at++ = '"';
    return static_cast<std::size_t>(at - start);
}

// Writes each value, null where there is none, after `separator` at `at`, which has room for
// the separator and kNumberTextBytes per value; returns the length written.
std::size_t format_numbers(char* at, std::span<const std::optional<double>> values,
                           std::string_view separator) {
    char* const start = at;
    for (const std::optional<double>& value : values) {
        std::memcpy(at, separator.data(), separator.size());
        at += separator.size();
        if (value) {
            at += format_double_to(at, *value);
        } else {
            std::memcpy(at, "null", 4);
            at += 4;
        }
    }
    return static_cast<std::size_t>(at - start);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    // Runs of bytes that need no escape, nearly every text whole, are appended at once.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) continue;
        out.append(text.data() + run, i - run);
        char escape[6];
        out.append(escape, write_escape(escape, c));
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

Writer::Writer(std::FILE* out, Layout layout) : out_(out), layout_(layout) {}
Writer::Writer(Layout layout) : layout_(layout) {}
Writer::~Writer() {
    finish();
}

void Writer::write_out() {
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, out_) != used_) failed_ = true;
    used_ = 0;
}

void Writer::make_room(std::size_t bytes) {
    if (out_ != nullptr) {
        write_out();
        if (buffer_.size() < bytes || buffer_.size() < kBlockBytes) {
            buffer_.resize(std::max(bytes, kBlockBytes));
        }
        return;
    }
    buffer_.resize(std::max({buffer_.size() * 2, used_ + bytes, std::size_t{256}}));
}

void Writer::put(char c) {
    *room(1) = c;
    ++used_;
}

void Writer::put(std::string_view text) {
    if (out_ == nullptr || text.size() <= kBlockBytes) {
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
        return;
    }
    // Longer than a block: written straight through, after what is buffered.
    write_out();
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) failed_ = true;
}

void Writer::put_quoted(std::string_view text) {
    if (text.size() <= kShortText) {
        used_ += quote_to(room(6 * text.size() + 2), text);
        return;
    }
    put('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) continue;
        put(text.substr(run, i - run));
        used_ += write_escape(room(6), c);
        run = i + 1;
    }
    put(text.substr(run));
    put('"');
}

void Writer::newline_indent() {
    if (layout_ == Layout::Compact) return;
    const std::size_t length = 1 + 2 * depth_;
    if (depth_ <= kIndentDepth) {
        std::memcpy(room(kIndent.size()), kIndent.data(), kIndent.size());
    } else {
        char* at = room(length);
        at[0] = '\n';
        std::memset(at + 1, ' ', length - 1);
    }
    used_ += length;
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ == 0) return;  // the document's root value
    if (!fresh_) put(',');
    fresh_ = false;
    newline_indent();
}

void Writer::key(std::string_view name) {
    before_value();
    put_quoted(name);
    char* at = room(2);
    at[0] = ':';
    at[1] = ' ';
    used_ += layout_ == Layout::Compact ? 1 : 2;
    after_key_ = true;
}

void Writer::begin_object() {
    before_value();
    put('{');
    ++depth_;
    fresh_ = true;
}

void Writer::end_object() {
    const bool was_fresh = fresh_;
    --depth_;
    fresh_ = false;
    if (!was_fresh) newline_indent();
    put('}');
}

void Writer::begin_array() {
    before_value();
    put('[');
    ++depth_;
    fresh_ = true;
}

void Writer::end_array() {
    const bool was_fresh = fresh_;
    --depth_;
    fresh_ = false;
    if (!was_fresh) newline_indent();
    put(']');
}

void Writer::string(std::string_view text) {
    before_value();
    put_quoted(text);
}

void Writer::integer(std::int64_t value) {
    before_value();
    char* at = room(24);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - at);
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    char* at = room(24);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - at);
}

void Writer::number(double value) {
    before_value();
    used_ += format_double_to(room(kNumberTextBytes), value);
}

void Writer::number_or_null(const std::optional<double>& value) {
    if (value) {
        number(*value);
    } else {
        null();
    }
}

void Writer::number_array(std::span<const std::optional<double>> values) {
    begin_array();
    if (!values.empty()) {
        number_or_null(values.front());
        // Every later element follows the same text: a comma, then in the pretty layout a newline
        // and the indentation of the array's elements.
        std::string separator = ",";
        if (layout_ == Layout::Pretty) {
            separator += '\n';
            separator.append(2 * depth_, ' ');
        }
        const auto rest = values.subspan(1);
        if (rest.size() >= kParallelValues) {
            put_numbers_in_parallel(rest, separator);
        } else {
            used_ += format_numbers(room(rest.size() * (separator.size() + kNumberTextBytes)), rest,
                                    separator);
        }
    }
    end_array();
}

void Writer::put_numbers_in_parallel(std::span<const std::optional<double>> values,
                                     std::string_view separator) {
    // Slices of the array are formatted side by side, then put in their order: the text is the
    // same as one pass makes. Their buffers are sized before any thread starts.
    constexpr std::size_t kSlices = 4;
    constexpr std::size_t kSliceValues = std::size_t{1} << 15;
    std::array<std::string, kSlices> texts;
    std::array<std::size_t, kSlices> lengths{};
    for (std::string& text : texts)
        text.resize(kSliceValues * (separator.size() + kNumberTextBytes));
    for (std::size_t start = 0; start < values.size(); start += kSlices * kSliceValues) {
        const auto slice = [&](std::size_t i) {
            const std::size_t from = std::min(values.size(), start + i * kSliceValues);
            return values.subspan(from, std::min(kSliceValues, values.size() - from));
        };
        std::array<std::thread, kSlices> helpers;
        for (std::size_t i = 1; i < kSlices; ++i) {
            const auto format_slice = [&, i] {
                lengths[i] = format_numbers(texts[i].data(), slice(i), separator);
            };
            try {
                helpers[i] = std::thread(format_slice);
            } catch (const std::system_error&) {
                format_slice();  // no thread to be had: formatted here
            }
        }
        lengths[0] = format_numbers(texts[0].data(), slice(0), separator);
        for (std::size_t i = 0; i < kSlices; ++i) {
            if (helpers[i].joinable()) helpers[i].join();
            put({texts[i].data(), lengths[i]});
        }
    }
}

void Writer::boolean(bool value) {
    before_value();
    put(value ? "true" : "false");
}

void Writer::null() {
    before_value();
    put("null");
}

void Writer::raw_value(std::string_view text) {
    before_value();
    put(text);
}

const std::string& Writer::text() {
    buffer_.resize(used_);
    return buffer_;
}

bool Writer::finish() {
    if (out_ != nullptr) {
        write_out();
        if (std::fflush(out_) != 0) failed_ = true;
    }
    return !failed_;
}

}  // namespace quillmar::json
