/*
 * Checks that the view of open orders follows the book through registration, replacement and
 * cancelling, and that it is served from the same storage while the book stands unchanged.
 */
#include "backtest/engine/strategy_view.h"

#include <gtest/gtest.h>

#include "backtest/engine/order_book.h"
#include "tests/backtest/engine/trading_fixture.h"

namespace quillmar {
namespace {

WorkingOrder limit_buy(const char* id, const char* price) {
    WorkingOrder order;
    order.order_id = id;
    order.kind = OrderKind::Limit;
    order.price = testing::dec(price);
    order.quantity = testing::dec("1");
    return order;
}

TEST(OpenOrderViews, FollowEveryChangeOfTheBookAndAreReusedWhileItStands) {
    BacktestState state = make_backtest_state(testing::dec("10000"));
    OpenOrderViews views;
    EXPECT_TRUE(views.of(state).empty());

    register_order(state, limit_buy("b", "90"), 0, 0);
    register_order(state, limit_buy("a", "95"), 0, 0);
    auto seen = views.of(state);
    ASSERT_EQ(seen.size(), 2u);
    // "b" was registered first, yet "a" comes first, so the views do not stand in the order of
    // registration.
    EXPECT_EQ(seen[0].order_id, "a");
    EXPECT_EQ(seen[1].price, 90.0);
    EXPECT_EQ(views.of(state).data(), seen.data());  // unchanged book: no rebuild

    // Registering a known id replaces the order: "b" goes from 90 to 80, and cancelling "a" then
    // leaves one view.
    register_order(state, limit_buy("b", "80"), 0, 1);
    EXPECT_EQ(views.of(state)[1].price, 80.0);
    cancel_order(state, "a", 0, 1);
    ASSERT_EQ(views.of(state).size(), 1u);
    EXPECT_EQ(views.of(state)[0].order_id, "b");
}

}  // namespace
}  // namespace quillmar
