// The bar-count argument of `run`: how many synthetic bars to back-test over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmar {

inline constexpr std::size_t kDefaultBarCount = 500;
inline constexpr std::size_t kMinBarCount = 2;
inline constexpr std::size_t kMaxBarCount = 100000;

// An unsigned decimal with at most one leading '+', clamped to [2, 100000]. Absent, empty or
// unreadable text (a sign alone, a '-', any other non-digit, more than 64 bits) gives 500.
std::size_t parse_bar_count(std::optional<std::string_view> argument);

// A count the user asked for by name (`bars N`, `sweep --synthetic N`): digits with at most one
// leading '+', a count past 64 bits as the largest; none for anything else. The caller clamps it
// and says so.
std::optional<std::uint64_t> requested_bar_count(std::string_view text);

}  // namespace quillmar
