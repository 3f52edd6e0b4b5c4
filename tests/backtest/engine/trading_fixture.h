// Small builders shared by the order book, fill model, account and end-of-run tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backtest/engine/account.h"
#include "backtest/report/records.h"
#include "backtest/report/report_names.h"
#include "backtest/settings/backtest_spec.h"
#include "market/bar_snapshot.h"
#include "market/decimal.h"
#include "scripts/strategy/order_intent.h"

namespace quillmar::testing {

// Unwraps the parse result without a check of its own, so `text` must be a valid decimal.
inline Decimal dec(const char* text) {
    return Decimal::parse(text).value();
}

// The prices are stored as given; nothing here checks that high and low enclose open and close.
inline Bar make_bar(std::int64_t time_ms, double open, double high, double low, double close) {
    Bar bar;
    bar.time_ms = time_ms;
    bar.open = open;
    bar.high = high;
    bar.low = low;
    bar.close = close;
    bar.volume = 1.0;
    return bar;
}

// A flat bar at `price` at minute `index`.
inline Bar flat_bar(std::uint64_t index, double price) {
    // The index is made signed before the multiplication. Index 3 opens at 3 * 60000 = 180000 ms.
    return make_bar(static_cast<std::int64_t>(index) * 60000, price, price, price, price);
}

// `direction` must be a word that side_from_direction accepts, since its result is dereferenced
// unchecked.
inline OrderIntent market_entry(std::string id, std::string direction, double contracts,
                                std::optional<double> risk_stop = std::nullopt) {
    // A market entry has no price, hence the nullopt after the kind, and its size is counted in
    // contracts.
    return intent::Entry{std::move(id), *side_from_direction(direction),  OrderKind::Market,
                         std::nullopt,  {SizeKind::Contracts, contracts}, risk_stop};
}

// For entries that need a price or another size unit; the risk stop stays absent here, unlike in
// market_entry.
inline OrderIntent entry(std::string id, std::string direction, OrderKind kind, double price,
                         OrderSize size) {
    return intent::Entry{std::move(id), *side_from_direction(direction), kind, price, size,
                         std::nullopt};
}

// The side is looked up with side_from_name, not with side_from_direction as for entries, so the
// two texts are not interchangeable.
inline OrderIntent order(std::string id, std::string side, OrderKind kind,
                         std::optional<double> price, OrderSize size) {
    return intent::Order{std::move(id), *side_from_name(side), kind, price, size};
}

// Either price may be absent, which gives an exit with a stop alone or a limit alone.
inline OrderIntent exit_pair(std::string id, std::string entry_id, std::optional<double> stop,
                             std::optional<double> limit, double percent = 100.0) {
    return intent::Exit{std::move(id), std::move(entry_id), stop, limit, percent};
}

// The three texts go through dec and must parse. The order id is "f" for every fill, so tests
// cannot tell fills apart by it.
inline FillRecord fill_at(Side side, const char* price, const char* quantity, const char* fee = "0",
                          std::int64_t time_ms = 0) {
    FillRecord fill;
    fill.order_id = "f";
    fill.time_ms = time_ms;
    fill.side = side;
    fill.price = dec(price);
    fill.quantity = dec(quantity);
    fill.fee = dec(fee);
    return fill;
}

// Books a costless fill straight to the account, to give a test a position.
inline void hold(Account& account, Side side, const char* quantity, const char* price) {
    // Leaves fee and time at their defaults, "0" and 0, so the position starts without costs.
    apply_fill(account, fill_at(side, price, quantity), "held", "order", std::nullopt);
}

// "id status" or "id status: reason", one line per event, to compare ledgers at a glance.
inline std::vector<std::string> event_lines(const std::vector<OrderEvent>& events) {
    std::vector<std::string> lines;
    for (const OrderEvent& event : events) {
        std::string line = event.order_id + " " + std::string(name_of(event.status));
        if (!event.reason.empty()) {
            // An event with an empty reason gets no colon, so expected lines must leave it out
            // too.
            line += ": " + event.reason;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace quillmar::testing
