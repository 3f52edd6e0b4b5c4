/*
 * Reads a bar count in two ways: parse_bar_count always yields a usable number by falling back and
 * clamping, while requested_bar_count reports unreadable text and leaves the clamping to its
 * caller.
 */
#include "backtest/setup/bar_count.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace quillmar {
namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Both steps are checked, so a value past 64 bits is refused instead of wrapping round to
        // a small count.
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, std::uint64_t(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

std::size_t parse_bar_count(std::optional<std::string_view> argument) {
    const std::uint64_t requested =
        parse_unsigned(argument.value_or("500")).value_or(kDefaultBarCount);
    // "1" becomes 2 and "250000" becomes 100000.
    return std::clamp<std::uint64_t>(requested, kMinBarCount, kMaxBarCount);
}

std::optional<std::uint64_t> requested_bar_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow from_chars leaves value at 0, so the largest number must be returned explicitly.
    // Other errors cannot occur, as the text holds only digits here.
    if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    return value;
}

}  // namespace quillmar
