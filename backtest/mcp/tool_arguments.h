// Reading a tool call's arguments: only the members a tool declares, each of its declared type,
// and the strategy a call names by its text or its file. The client's schema check is advisory;
// these checks are the ones that hold.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/mcp/path_sandbox.h"

namespace quillmar {

// Fails unless `arguments` is an object whose members are all among `known`.
std::expected<void, std::string> check_argument_names(const nlohmann::json& arguments,
                                                      const std::vector<std::string_view>& known);

// The string member `name`, none when absent; a member of another type is an error.
std::expected<std::optional<std::string>, std::string> string_argument(
    const nlohmann::json& arguments, std::string_view name);

// The whole-number member `name` within [min, max], none when absent.
std::expected<std::optional<std::int64_t>, std::string> integer_argument(
    const nlohmann::json& arguments, std::string_view name, std::int64_t min, std::int64_t max);

// A strategy's text and, when it came from a file, that file's resolved path.
struct StrategyText {
    std::string source;
    std::optional<std::filesystem::path> file;
};

// The longest strategy file read: far above any strategy, far below what would strain memory.
inline constexpr std::uintmax_t kMaxStrategyBytes = std::uintmax_t{4} << 20;

// The strategy of a call that gives exactly one of `source` (the text) and `path` (a file
// inside the root).
std::expected<StrategyText, std::string> strategy_argument(const nlohmann::json& arguments,
                                                           const PathSandbox& paths);

// The schema properties `source` and `path` that strategy_argument reads.
nlohmann::json strategy_schema_properties();

}  // namespace quillmar
