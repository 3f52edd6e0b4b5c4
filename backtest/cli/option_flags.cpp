#include "backtest/cli/option_flags.h"

#include "common/text_file.h"

namespace quillmar {

void add_backtest_option_flags(CLI::App& app, GivenOptions& given) {
    for (const BacktestOptionInfo& info : backtest_option_infos()) {
        const std::string name(info.name);
        const std::string flag = "--" + name;
        const std::string help(info.help);
        const std::string value_name(info.value_name);
        if (name == "param") {
            app.add_option_function<std::vector<std::string>>(
                   flag,
                   [&given, name](const std::vector<std::string>& values) {
                       for (const std::string& value : values)
                           given.values.emplace_back(name, value);
                   },
                   help)
                ->type_name(value_name)
                ->allow_extra_args(false);
        } else {
            app.add_option_function<std::string>(
                   flag,
                   [&given, name](const std::string& value) {
                       given.values.emplace_back(name, value);
                   },
                   help)
                ->type_name(value_name);
        }
    }
}

std::expected<BacktestOptions, std::string> read_given_options(const GivenOptions& given) {
    BacktestOptions options;
    for (const auto& [name, value] : given.values) {
        if (auto applied = apply_backtest_option(options, name, value); !applied) {
            return std::unexpected(applied.error());
        }
    }
    return options;
}

std::expected<BacktestOptions, std::string> gather_backtest_options(
    const GivenOptions& given, const std::optional<std::string>& spec_path) {
    auto flags = read_given_options(given);
    if (!flags) return std::unexpected(flags.error());
    if (!spec_path) return std::move(*flags);
    auto text = read_text_file(spec_path->c_str());
    if (!text) return std::unexpected(*spec_path + ": " + text.error());
    auto from_file = backtest_options_from_json(*text, *spec_path);
    if (!from_file) return std::unexpected(from_file.error());
    return merge_backtest_options(std::move(*from_file), *flags);
}

}  // namespace quillmar
