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
#include <utility>

#include "backtest/mcp/path_sandbox.h"
#include "backtest/setup/bar_count.h"
#include "common/json/member_reader.h"

namespace quillmar {

// Reads a call's arguments with `read(json::MemberReader&)`, which asks for every member the tool
// takes. The error is the first problem, or else a member the tool does not take; its form is the
// member reader's ("bars: expected a whole number in 2..100000, got a number (out of range)").
template <typename Read>
std::expected<void, std::string> read_arguments(const nlohmann::json& arguments, Read&& read) {
    json::MemberReader reader(arguments);
    read(reader);
    if (auto problem = reader.finish()) return std::unexpected(std::move(*problem));
    return {};
}

// A bar count of synthetic bars, within what the back-tester generates.
inline constexpr json::Int64 kBarCountArgument{static_cast<std::int64_t>(kMinBarCount),
                                               static_cast<std::int64_t>(kMaxBarCount)};

// The strategy as a call names it: its text (`source`) or its file (`path`).
struct StrategyArgument {
    std::optional<std::string> source;
    std::optional<std::string> path;
};
StrategyArgument read_strategy_argument(json::MemberReader& arguments);

// A strategy's text and, when it came from a file, that file's resolved path.
struct StrategyText {
    std::string source;
    std::optional<std::filesystem::path> file;
};

// The longest strategy file read: far above any strategy, far below what would strain memory.
inline constexpr std::uintmax_t kMaxStrategyBytes = std::uintmax_t{4} << 20;

// The strategy of a call that gives exactly one of `source` (the text) and `path` (a file
// inside the root).
std::expected<StrategyText, std::string> load_strategy(const StrategyArgument& given,
                                                       const PathSandbox& paths);

// The schema properties `source` and `path` that read_strategy_argument reads.
nlohmann::json strategy_schema_properties();

}  // namespace quillmar
