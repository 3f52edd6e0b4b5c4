// Which column of a bar file holds which field of a bar: found from the header row by name
// (case-insensitive, with the aliases data vendors use) or fixed by the headerless 12-column kline
// layout that crypto exchanges publish.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmar {

enum class BarField : std::size_t {
    Time,
    Open,
    High,
    Low,
    Close,
    Volume,
    Buy,
    Sell,
    Trades,
    BuyTrades,
    SellTrades,
    Poc,
    // A clock time ("09:30") beside a `date` column; the two together give the bar time.
    ClockTime,
};
inline constexpr std::size_t kBarFieldCount = 13;

// The field's name as messages and the `bars` CSV write it.
std::string_view bar_field_name(BarField field);

struct BarColumns {
    std::array<std::optional<std::size_t>, kBarFieldCount> index;  // column of each field
    std::size_t count = 0;                                         // columns in the header
    bool kline = false;                                            // the headerless layout

    std::optional<std::size_t> operator[](BarField field) const {
        return index[static_cast<std::size_t>(field)];
    }
};

// The columns named by a header row. Names are compared after trimming, folding ASCII case and
// turning spaces and hyphens into underscores; unknown columns are ignored. Fails, naming what is
// missing and what names are accepted, when time, open, high, low, close or volume has no column,
// or when two columns carry the same name for one field.
std::expected<BarColumns, std::string> columns_from_header(std::span<const std::string_view> names);

// The headerless exchange layout: open time, open, high, low, close, volume, close time, quote
// volume, trade count, taker buy volume, taker buy quote volume, ignore.
inline constexpr std::size_t kKlineColumnCount = 12;
BarColumns kline_columns();

}  // namespace quillmar
