// Options written as a spec file: the JSON that `backtest --spec FILE` reads back to the same
// settings, for commands that hand a run to another process or machine (a sweep's plan).
#pragma once

#include <expected>
#include <string>

#include "backtest/setup/backtest_options.h"

namespace quillmar {

// The pretty JSON of every option that is set, members as backtest_options_from_json reads
// them; parameters keep their form (typed, or text typed later by the input's kind). A start or
// end without an offset is placed in the options' time zone now, so every machine reads the same
// instant. The time zone has no member: give it as `--time-zone`. Fails for a risk-free rate
// that is not finite (JSON has no such number) or a time that cannot be placed.
std::expected<std::string, std::string> spec_file_text(const BacktestOptions& options);

}  // namespace quillmar
