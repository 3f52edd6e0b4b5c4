// The table of back-test settings: one row per setting, holding its name, its command-line flag,
// its member in the spec's JSON, what its value looks like, what it does and its default. The
// command-line flags, spec files, the spec's JSON form, the MCP tools' arguments and their schemas
// and the README's table are all made from these rows (backtest_options.h), so a new setting is a
// new row plus its use in the engine.
#pragma once

#include <span>
#include <string_view>

namespace quillmar {

// How the row reads, writes and describes its value; the table's own.
struct SettingOps;

struct BacktestSetting {
    std::string_view name;        // the flag, or for a setting of spec files only, its member
    std::string_view flag;        // without dashes ("fee-bps"); empty: spec files only
    std::string_view member;      // "costs.fee_bps"; empty: not a member of the spec's JSON
    std::string_view value_name;  // what the value looks like ("N", "DECIMAL")
    std::string_view help;        // what it does
    std::string_view default_text;
    bool repeatable = false;  // a flag that may be given more than once (`--param`)
    const SettingOps* ops = nullptr;
};

// Every setting, in the order of the spec's JSON members (members of one object together).
std::span<const BacktestSetting> backtest_settings();

// The flag's help text: what it does and its default.
std::string flag_help(const BacktestSetting& setting);

}  // namespace quillmar
