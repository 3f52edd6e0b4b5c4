/*
 * Maps the order enums to fixed texts and back by exact, case-sensitive comparison; the returned
 * views point at string literals, so they never dangle.
 */
#include "market/order_vocabulary.h"

namespace quillmar {

std::string_view side_name(Side side) {
    return side == Side::Buy ? "buy" : "sell";
}

std::string_view order_kind_name(OrderKind kind) {
    switch (kind) {
        case OrderKind::Market:
            return "market";
        case OrderKind::Limit:
            return "limit";
        case OrderKind::Stop:
            return "stop";
    }
    // Reached only when kind holds none of the three enumerators, for example after a cast from an
    // integer.
    return "market";
}

std::optional<Side> side_from_name(std::string_view name) {
    if (name == "buy") return Side::Buy;
    if (name == "sell") return Side::Sell;
    return std::nullopt;
}

// Shares no words with side_from_name: "buy" gives none here, as "long" does there.
std::optional<Side> side_from_direction(std::string_view direction) {
    if (direction == "long") return Side::Buy;
    if (direction == "short") return Side::Sell;
    return std::nullopt;
}

std::optional<OrderKind> order_kind_from_name(std::string_view name) {
    if (name == "market") return OrderKind::Market;
    if (name == "limit") return OrderKind::Limit;
    if (name == "stop") return OrderKind::Stop;
    return std::nullopt;
}

}  // namespace quillmar
