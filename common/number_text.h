// Numbers a user writes as text (a flag's value, a parameter, a grid bound): the whole text is the
// number, with at most one leading '+'; no white space, no trailing characters, nothing past the
// type's range. Every reader of such text uses these, so they all accept the same forms.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace quillmar {

// Decimal digits (a '-' first where `Number` is signed); none for a fraction or an overflow.
template <std::integral Number>
std::optional<Number> parse_whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Any decimal or exponent form `std::from_chars` reads ("2.5", "-1e3", "inf", "nan").
std::optional<double> parse_number(std::string_view text);

}  // namespace quillmar
