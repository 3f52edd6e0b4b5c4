// Object members of the report's JSON documents, each written in the value form its type has:
// texts as strings, decimals as the string of their display text, doubles and floats as numbers
// (null when not finite), integers plainly, absent optional values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json/json_writer.h"
#include "market/decimal.h"

namespace quillmar::json_members {

inline void member(json::Writer& out, std::string_view key, std::string_view text) {
    out.key(key);
    out.string(text);
}
// Without this a string literal would convert to bool before it converts to a string_view.
inline void member(json::Writer& out, std::string_view key, const char* text) {
    member(out, key, std::string_view(text));
}
inline void member(json::Writer& out, std::string_view key, Decimal value) {
    out.key(key);
    // A decimal's text needs no escape: it is quoted where it is formatted.
    out.formatted_value(Decimal::kTextBytes + 2, [value](char* at) {
        at[0] = '"';
        const std::size_t length = value.format_to(at + 1);
        at[length + 1] = '"';
        return length + 2;
    });
}
inline void member(json::Writer& out, std::string_view key, double value) {
    out.key(key);
    out.number(value);
}
inline void member(json::Writer& out, std::string_view key, float value) {
    member(out, key, static_cast<double>(value));
}
inline void member(json::Writer& out, std::string_view key, bool value) {
    out.key(key);
    out.boolean(value);
}
inline void member(json::Writer& out, std::string_view key, std::int64_t value) {
    out.key(key);
    out.integer(value);
}
inline void member(json::Writer& out, std::string_view key, std::int32_t value) {
    member(out, key, std::int64_t{value});
}
inline void member(json::Writer& out, std::string_view key, std::uint64_t value) {
    out.key(key);
    out.unsigned_integer(value);
}
inline void member(json::Writer& out, std::string_view key, std::uint32_t value) {
    member(out, key, std::uint64_t{value});
}
template <typename T>
void member(json::Writer& out, std::string_view key, const std::optional<T>& value) {
    if (value) {
        member(out, key, *value);
    } else {
        out.key(key);
        out.null();
    }
}

}  // namespace quillmar::json_members
