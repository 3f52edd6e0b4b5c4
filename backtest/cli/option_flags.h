// The back-test options as flags of a CLI11 command (`--fee-bps 5`, `--param fast=12`), for
// every command that runs back-tests. Values are collected as given and read after parsing, so a
// bad value comes back as a message naming its flag rather than as an exception.
#pragma once

#include <CLI/CLI.hpp>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backtest/settings/backtest_options.h"

namespace quillmar {

// Flag values in the order given.
struct GivenOptions {
    std::vector<std::pair<std::string, std::string>> values;  // option name, value text
};

// Adds one flag per back-test option to `app`, each with its help text; `--param` may be repeated.
void add_backtest_option_flags(CLI::App& app, GivenOptions& given);

// The options the flags set; the first bad value's message otherwise.
std::expected<BacktestOptions, std::string> read_given_options(const GivenOptions& given);

// The options of the spec file at `spec_path` (when given) with the flags' laid over them; the
// message names the file or the flag.
std::expected<BacktestOptions, std::string> gather_backtest_options(
    const GivenOptions& given, const std::optional<std::string>& spec_path);

}  // namespace quillmar
