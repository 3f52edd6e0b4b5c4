#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quillmar::json {

std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Scientific form gives exactly the shortest round-trip digits and the exponent of the first.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    std::string out = negative ? "-" : "";
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

PrettyWriter::PrettyWriter(std::FILE* out) : out_(out) {}
PrettyWriter::PrettyWriter() = default;
PrettyWriter::~PrettyWriter() {
    finish();
}

void PrettyWriter::newline_indent() {
    buffer_ += '\n';
    buffer_.append(empty_.size() * 2, ' ');
}

void PrettyWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (empty_.empty()) return;  // the document's root value
    if (!empty_.back()) buffer_ += ',';
    empty_.back() = false;
    newline_indent();
}

void PrettyWriter::key(std::string_view name) {
    before_value();
    append_quoted(buffer_, name);
    buffer_ += ": ";
    after_key_ = true;
}

void PrettyWriter::begin_object() {
    before_value();
    buffer_ += '{';
    empty_.push_back(true);
}

void PrettyWriter::end_object() {
    bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) newline_indent();
    buffer_ += '}';
    flush_if_large();
}

void PrettyWriter::begin_array() {
    before_value();
    buffer_ += '[';
    empty_.push_back(true);
}

void PrettyWriter::end_array() {
    bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) newline_indent();
    buffer_ += ']';
    flush_if_large();
}

void PrettyWriter::string(std::string_view text) {
    before_value();
    append_quoted(buffer_, text);
}

void PrettyWriter::integer(std::int64_t value) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    buffer_.append(buf, res.ptr);
}

void PrettyWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    buffer_.append(buf, res.ptr);
}

void PrettyWriter::number(double value) {
    before_value();
    buffer_ += format_double(value);
}

void PrettyWriter::boolean(bool value) {
    before_value();
    buffer_ += value ? "true" : "false";
}

void PrettyWriter::null() {
    before_value();
    buffer_ += "null";
}

void PrettyWriter::raw_value(std::string_view text) {
    before_value();
    buffer_ += text;
}

void PrettyWriter::flush_if_large() {
    // Written in blocks so memory stays flat however long the document is.
    if (out_ != nullptr && buffer_.size() >= (1u << 16)) {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) failed_ = true;
        buffer_.clear();
    }
}

bool PrettyWriter::finish() {
    if (out_ != nullptr) {
        if (!buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
        if (std::fflush(out_) != 0) failed_ = true;
    }
    return !failed_;
}

}  // namespace quillmar::json
