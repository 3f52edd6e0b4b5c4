// The rule for names a strategy chooses itself (strategy and input ids, order ids, plot ids):
// ASCII letters, digits, '.', '_' and '-'. One rule, so that every id a script writes is checked
// the same way wherever it enters.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmar {

inline constexpr std::size_t kMaxOutputIdBytes = 128;

// The script error of an order or output id that breaks the rule.
inline constexpr const char* kBadOutputIdMessage =
    "order/output id must use 1-128 ASCII letters, digits, '.', '_' or '-'";

// True for 1 or more ASCII letters, digits, '.', '_' or '-' (strategy and input ids).
bool is_valid_identifier(std::string_view id);

// An identifier of at most 128 bytes (order ids and output ids).
bool is_valid_output_id(std::string_view id);

}  // namespace quillmar
