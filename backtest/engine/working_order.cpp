#include "backtest/engine/working_order.h"

namespace quillmar {

OrderEvent order_event(const WorkingOrder& order, OrderStatus status, std::string_view reason,
                       std::int64_t time_ms, std::uint64_t bar_index) {
    OrderEvent event;
    event.order_id = order.order_id;
    event.entry_id = order.entry_id;
    event.time_ms = time_ms;
    event.bar_index = bar_index;
    event.status = status;
    event.side = order.side;
    event.kind = order.kind;
    event.price = order.price;
    event.quantity = order.quantity;
    event.reason = std::string(reason);
    return event;
}

OrderEvent rejected_event(std::string_view order_id, std::string_view reason, std::int64_t time_ms,
                          std::uint64_t bar_index) {
    OrderEvent event;
    event.order_id = std::string(order_id);
    event.time_ms = time_ms;
    event.bar_index = bar_index;
    event.status = OrderStatus::Rejected;
    event.reason = std::string(reason);
    return event;
}

}  // namespace quillmar
