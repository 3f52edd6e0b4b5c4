// The order vocabulary shared from the script boundary to the report: the side of an order or a
// fill and the kind of an order. Carried as these enums everywhere inside; turned into the
// system's lower-case texts only where a document or a script sees them.
#pragma once

#include <optional>
#include <string_view>

namespace quillmar {

enum class Side { Buy, Sell };
enum class OrderKind { Market, Limit, Stop };

// "buy" or "sell".
std::string_view side_name(Side side);
// "market", "limit" or "stop".
std::string_view order_kind_name(OrderKind kind);

// The side of a lower-case "buy" or "sell"; none for any other text.
std::optional<Side> side_from_name(std::string_view name);
// The side that opens a position in a lower-case direction: "long" buys, "short" sells.
std::optional<Side> side_from_direction(std::string_view direction);
// The kind of a lower-case "market", "limit" or "stop".
std::optional<OrderKind> order_kind_from_name(std::string_view name);

}  // namespace quillmar
