#include "backtest/cli/option_flags.h"

#include "backtest/settings/backtest_settings.h"
#include "common/text_file.h"

namespace quillmar {

void add_backtest_option_flags(CLI::App& app, GivenOptions& given) {
    for (const BacktestSetting& setting : backtest_settings()) {
        if (setting.flag.empty()) continue;
        const std::string flag(setting.flag);
        const auto take = [&given, flag](const std::string& value) {
            given.values.emplace_back(flag, value);
        };
        CLI::Option* option =
            setting.repeatable
                ? app.add_option_function<std::vector<std::string>>(
                         "--" + flag,
                         [take](const std::vector<std::string>& values) {
                             for (const std::string& value : values) take(value);
                         },
                         flag_help(setting))
                      ->allow_extra_args(false)
                : app.add_option_function<std::string>("--" + flag, take, flag_help(setting));
        option->type_name(std::string(setting.value_name));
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
