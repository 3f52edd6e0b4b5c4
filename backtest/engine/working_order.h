// WorkingOrder: an order resting in the book until it fills or is canceled, and the order
// events that record each change of its life.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backtest/report/records.h"
#include "market/decimal.h"

namespace quillmar {

struct WorkingOrder {
    std::string order_id;
    std::optional<Decimal> price;            // tick-rounded; ignored on a market order
    std::optional<Decimal> risk_stop_price;  // the entry's risk stop, not rounded
    Decimal quantity;                        // positive
    // "entry", "order", "stop", "target", "strategy_close" or "end_of_test": the exit reason
    // of a trade this order closes.
    std::string role;
    std::optional<std::string> entry_id;
    std::optional<std::string> oco_group;  // the exit id, shared by both legs of an exit
    std::uint64_t active_from_bar = 0;     // first bar index on which it may fill
    Side side = Side::Buy;
    bool reduce_only = false;
    OrderKind kind = OrderKind::Market;
};

// The event of `order` with `status`, copying its entry id, side, kind, price and quantity.
OrderEvent order_event(const WorkingOrder& order, OrderStatus status, std::string_view reason,
                       std::int64_t time_ms, std::uint64_t bar_index);

// A rejection of the intent `order_id`: no entry id, side, kind, price or quantity.
OrderEvent rejected_event(std::string_view order_id, std::string_view reason, std::int64_t time_ms,
                          std::uint64_t bar_index);

}  // namespace quillmar
