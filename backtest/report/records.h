// The ledger records of one run: what the engine appends while it walks the bars and hands to
// the report unchanged. Their JSON layout belongs to the report writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "market/decimal.h"
#include "market/order_vocabulary.h"

namespace quillmar {

enum class OrderStatus { Accepted, Modified, Canceled, Filled, Rejected };
enum class RunStatus { Completed = 0, Canceled = 1, Failed = 2 };

// One change of an order's life, in occurrence order.
struct OrderEvent {
    std::string order_id;
    std::optional<std::string> entry_id;
    std::int64_t time_ms = 0;  // time of the bar being processed
    std::uint64_t bar_index = 0;
    OrderStatus status = OrderStatus::Accepted;
    std::optional<Side> side;  // absent on rejections
    std::optional<OrderKind> kind;
    std::optional<Decimal> price;
    std::optional<Decimal> quantity;
    std::string reason;  // may be empty
};

struct FillRecord {
    std::string order_id;
    std::optional<std::string> entry_id;
    std::int64_t time_ms = 0;
    std::uint64_t bar_index = 0;
    Side side = Side::Buy;
    Decimal price;
    Decimal quantity;
    Decimal fee;
    Decimal slippage_cost;
};

struct TradeRecord {
    std::string entry_id;
    std::int64_t entry_time_ms = 0;
    std::int64_t exit_time_ms = 0;
    Side side = Side::Buy;  // side of the entry
    Decimal quantity;
    Decimal entry_price;
    Decimal exit_price;
    Decimal realized_pnl;
    Decimal fees;
    Decimal mae;  // maximum adverse excursion
    Decimal mfe;  // maximum favourable excursion
    std::optional<Decimal> initial_risk;
    std::optional<double> r_multiple;  // absent without initial risk
    std::string exit_reason;
};

// The account marked at one processed bar's close.
struct EquityPoint {
    std::int64_t time_ms = 0;
    Decimal equity;
    Decimal cash;
    Decimal drawdown;
    double drawdown_percent = 0.0;
    Decimal position_size;  // signed: negative when short
};

struct EngineWarning {
    std::optional<std::uint64_t> bar_index;  // left out of the JSON when absent
    std::string code;
    std::string message;
};

// The position still open when the report is built.
struct OpenPosition {
    Side side = Side::Buy;  // buy for long, sell for short
    Decimal quantity;       // always positive
    Decimal average_price;
    Decimal mark_price;
    Decimal unrealized_pnl;
};

}  // namespace quillmar
