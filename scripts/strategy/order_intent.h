// OrderIntent: what a strategy asks for through its order functions. The strategy host checks
// only the form of an intent and collects them in call order; the engine decides what each one
// does to the order book (which order it creates, modifies or cancels, or why it is rejected).
// Plain data: prices and sizes stay the script's doubles until the engine converts them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "market/order_vocabulary.h"

namespace quillmar {

enum class SizeKind { Contracts = 0, Cash = 1, EquityPercent = 2 };

// `value` is finite and greater than zero when the host records it.
struct OrderSize {
    SizeKind kind = SizeKind::Contracts;
    double value = 0.0;
};

namespace intent {

// An entry opens or adds to a position: `side` buys for a long entry and sells for a short one.
struct Entry {
    std::string id;
    Side side = Side::Buy;
    OrderKind order_kind = OrderKind::Market;
    std::optional<double> price;  // kept as given, also on a market entry
    OrderSize size;
    std::optional<double> risk_stop_price;  // positive and finite when present
};

// A plain order on `side`; no pyramiding limit, no risk stop.
struct Order {
    std::string id;
    Side side = Side::Buy;
    OrderKind order_kind = OrderKind::Market;
    std::optional<double> price;
    OrderSize size;
};

// A one-cancels-other stop/target pair protecting `entry_id`; at least one price is present.
struct Exit {
    std::string id;
    std::string entry_id;
    std::optional<double> stop;
    std::optional<double> limit;
    double percent = 100.0;  // of the open position, in (0, 100]
};

// Close the whole net position; `id` names the entry (not checked by the host).
struct Close {
    std::string id;
};

struct Cancel {
    std::string id;
};

struct CancelAll {};

}  // namespace intent

using OrderIntent = std::variant<intent::Entry, intent::Order, intent::Exit, intent::Close,
                                 intent::Cancel, intent::CancelAll>;

}  // namespace quillmar
