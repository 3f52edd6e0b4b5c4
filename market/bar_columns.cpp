/*
 * Maps the columns of a bar file to the fields of a bar, either by matching header names against a
 * table of aliases or by fixed positions. The header path first brings the names to one spelling,
 * then picks a column for each field, then separates a date column from a clock column, and only
 * then checks that the required fields are there. The result holds column positions counted from 0
 * and keeps no reference to the header text.
 */
#include "market/bar_columns.h"

#include <initializer_list>
#include <vector>

namespace quillmar {
namespace {

// Names must be written in the form normalised() produces, lower case with underscores, or they
// never match. The table's rows follow the order of BarField, which the check for required columns
// relies on.
struct FieldNames {
    BarField field;
    // Accepted names, most specific first: the first one present wins.
    std::initializer_list<std::string_view> names;
};

// `time` and `date` are both time aliases; a file with both and no other time column has the date
// in one and the clock time in the other (see columns_from_header).
const FieldNames kFieldNames[] = {
    {BarField::Time, {"timestamp", "datetime", "date_time", "open_time", "time", "date", "t"}},
    {BarField::Open, {"open", "o"}},
    {BarField::High, {"high", "h"}},
    {BarField::Low, {"low", "l"}},
    {BarField::Close, {"close", "c"}},
    {BarField::Volume, {"volume", "vol", "v"}},
    {BarField::Buy,
     {"buy", "buy_volume", "taker_buy_volume", "taker_buy_base_asset_volume",
      "taker_buy_base_volume"}},
    {BarField::Sell, {"sell", "sell_volume"}},
    {BarField::Trades, {"trades", "count", "trade_count", "number_of_trades", "num_trades"}},
    {BarField::BuyTrades, {"buy_trades"}},
    {BarField::SellTrades, {"sell_trades"}},
    {BarField::Poc, {"poc"}},
};

// Trims before replacing, so outer spaces do not become underscores: " Taker-Buy Volume " gives
// "taker_buy_volume". Only ASCII letters are folded.
std::string normalised(std::string_view name) {
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ' || c == '-') c = '_';
        out += c;
    }
    return out;
}

std::string names_text(std::initializer_list<std::string_view> names) {
    std::string text;
    for (std::string_view name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

std::string_view bar_field_name(BarField field) {
    switch (field) {
        case BarField::Time:
            return "time";
        case BarField::Open:
            return "open";
        case BarField::High:
            return "high";
        case BarField::Low:
            return "low";
        case BarField::Close:
            return "close";
        case BarField::Volume:
            return "volume";
        case BarField::Buy:
            return "buy";
        case BarField::Sell:
            return "sell";
        case BarField::Trades:
            return "trades";
        case BarField::BuyTrades:
            return "buy_trades";
        case BarField::SellTrades:
            return "sell_trades";
        case BarField::Poc:
            return "poc";
        // Shares its text with Time, since both come from columns a user knows as time.
        case BarField::ClockTime:
            return "time";
    }
    return "?";
}

std::expected<BarColumns, std::string> columns_from_header(
    std::span<const std::string_view> names) {
    std::vector<std::string> header;
    header.reserve(names.size());
    for (std::string_view name : names) header.push_back(normalised(name));

    BarColumns columns;
    columns.count = names.size();
    for (const FieldNames& field : kFieldNames) {
        for (std::string_view accepted : field.names) {
            // The whole header is searched even after a match, to catch a second column of the
            // same name. Names after the winning one are not looked at, so "volume,vol,vol" is
            // accepted with the first column as volume.
            std::optional<std::size_t> found;
            for (std::size_t i = 0; i < header.size(); ++i) {
                if (header[i] != accepted) continue;
                if (found) {
                    // Messages count columns from 1, the stored positions from 0.
                    return std::unexpected("columns " + std::to_string(*found + 1) + " and " +
                                           std::to_string(i + 1) + " are both named '" +
                                           std::string(accepted) + "'; keep one of them");
                }
                found = i;
            }
            if (found) {
                columns.index[static_cast<std::size_t>(field.field)] = found;
                break;
            }
        }
    }
    // "date" and "time" side by side: the date is in one column and the clock time in the other.
    std::optional<std::size_t> date, clock;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == "date") date = i;
        if (header[i] == "time") clock = i;
    }
    // In "date,time,open" the alias order gives Time to column 1, the clock, so Time moves to
    // column 0 and ClockTime takes column 1. With a "timestamp" column as well, Time already
    // points there and both others are left alone.
    if (date && clock && columns[BarField::Time] == clock) {
        columns.index[static_cast<std::size_t>(BarField::Time)] = date;
        columns.index[static_cast<std::size_t>(BarField::ClockTime)] = clock;
    }

    for (const FieldNames& field : kFieldNames) {
        // The required fields come first in both the enum and the table, so the first field past
        // Volume ends the check.
        if (field.field > BarField::Volume) break;
        if (!columns[field.field]) {
            return std::unexpected("no " + std::string(bar_field_name(field.field)) +
                                   " column (accepted names: " + names_text(field.names) +
                                   "); the first line must name the columns");
        }
    }
    return columns;
}

// Columns 6, 7, 10 and 11 are not mapped and their contents go unread. Sell has no column here
// either, so a reader has to derive it from volume and buy.
BarColumns kline_columns() {
    BarColumns columns;
    columns.count = kKlineColumnCount;
    columns.kline = true;
    auto set = [&](BarField field, std::size_t column) {
        columns.index[static_cast<std::size_t>(field)] = column;
    };
    set(BarField::Time, 0);
    set(BarField::Open, 1);
    set(BarField::High, 2);
    set(BarField::Low, 3);
    set(BarField::Close, 4);
    set(BarField::Volume, 5);
    set(BarField::Trades, 8);
    set(BarField::Buy, 9);
    return columns;
}

}  // namespace quillmar
