#include "backtest/mcp/tool_arguments.h"

#include <algorithm>

#include "common/text_file.h"

namespace quillmar {

using Json = nlohmann::json;

std::expected<void, std::string> check_argument_names(const Json& arguments,
                                                      const std::vector<std::string_view>& known) {
    if (!arguments.is_object()) return std::unexpected("the arguments must be an object");
    for (const auto& [name, value] : arguments.items()) {
        if (std::ranges::find(known, std::string_view(name)) != known.end()) continue;
        std::string list;
        for (std::string_view each : known) {
            list += list.empty() ? "" : ", ";
            list += each;
        }
        return std::unexpected("unknown argument '" + name + "'; this tool takes " + list);
    }
    return {};
}

std::expected<std::optional<std::string>, std::string> string_argument(const Json& arguments,
                                                                       std::string_view name) {
    const auto member = arguments.find(name);
    if (member == arguments.end()) return std::nullopt;
    if (!member->is_string()) {
        return std::unexpected("argument '" + std::string(name) + "' must be a string");
    }
    return member->get<std::string>();
}

std::expected<std::optional<std::int64_t>, std::string> integer_argument(const Json& arguments,
                                                                         std::string_view name,
                                                                         std::int64_t min,
                                                                         std::int64_t max) {
    const auto member = arguments.find(name);
    if (member == arguments.end()) return std::nullopt;
    const std::string range = std::to_string(min) + ".." + std::to_string(max);
    const bool in_range =
        (member->is_number_integer() && !member->is_number_unsigned() &&
         member->get<std::int64_t>() >= min && member->get<std::int64_t>() <= max) ||
        (member->is_number_unsigned() && member->get<std::uint64_t>() <= std::uint64_t(max) &&
         std::int64_t(member->get<std::uint64_t>()) >= min);
    if (!in_range) {
        return std::unexpected("argument '" + std::string(name) + "' must be a whole number in " +
                               range);
    }
    return member->is_number_unsigned() ? std::int64_t(member->get<std::uint64_t>())
                                        : member->get<std::int64_t>();
}

std::expected<StrategyText, std::string> strategy_argument(const Json& arguments,
                                                           const PathSandbox& paths) {
    auto source = string_argument(arguments, "source");
    if (!source) return std::unexpected(source.error());
    auto path = string_argument(arguments, "path");
    if (!path) return std::unexpected(path.error());
    if (source->has_value() == path->has_value()) {
        return std::unexpected(
            "give the strategy as exactly one of 'source' (its Lua text) and 'path' (its file)");
    }
    if (*source) return StrategyText{std::move(**source), std::nullopt};

    auto file = paths.file_to_read("path", **path);
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    if (std::filesystem::file_size(*file, error) > kMaxStrategyBytes && !error) {
        return std::unexpected("path '" + **path + "' is larger than " +
                               std::to_string(kMaxStrategyBytes) + " bytes: not a strategy");
    }
    auto text = read_text_file(file->c_str());
    if (!text) return std::unexpected("path '" + **path + "': " + text.error());
    return StrategyText{std::move(*text), std::move(*file)};
}

Json strategy_schema_properties() {
    return {
        {"source",
         {{"type", "string"}, {"description", "the strategy's Lua text (give this or path)"}}},
        {"path",
         {{"type", "string"},
          {"description",
           "the strategy file, relative to the server's root (give this or source)"}}},
    };
}

}  // namespace quillmar
