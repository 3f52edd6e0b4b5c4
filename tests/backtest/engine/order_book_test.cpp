#include "backtest/engine/order_book.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "backtest/engine/fill_model.h"
#include "backtest/engine/order_sizing.h"
#include "market/price_grid.h"
#include "tests/backtest/engine/trading_fixture.h"

namespace quillmar {
namespace {

using testing::dec;
using testing::event_lines;
using testing::flat_bar;
using testing::hold;
using testing::market_entry;
using Lines = std::vector<std::string>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class OrderBookTest : public ::testing::Test {
  protected:
    void apply(std::vector<OrderIntent> intents, std::uint32_t pyramiding = 0) {
        apply_intents(state, spec, intents, flat_bar(bar_index, close), bar_index, pyramiding);
    }
    void fill_next_bar() {
        ++bar_index;
        process_bar(state, spec, flat_bar(bar_index, close), bar_index);
    }
    const WorkingOrder& working(const std::string& id) { return state.working_orders.at(id); }

    BacktestState state = make_backtest_state(dec("10000"));
    BacktestSpec spec;
    std::uint64_t bar_index = 0;
    double close = 100.0;
};

TEST(PriceGrid, RoundsPricesToTheNearestTickAwayFromZeroAndQuantitiesDownToTheLot) {
    struct Case {
        const char* value;
        const char* grid;
        const char* tick;
        const char* lot;
    };
    const Case cases[] = {
        {"100.25", "0.5", "100.50000000", "100.00000000"},
        {"100.24", "0.5", "100.00000000", "100.00000000"},
        {"-100.25", "0.5", "-100.50000000", "-100.50000000"},
        {"100.7", "0.5", "100.50000000", "100.50000000"},
        {"9.95024875", "0.000001", "9.95024900", "9.95024800"},
        {"0.00000003", "0.00000002", "0.00000004", "0.00000002"},
        {"-0.00000003", "0.00000002", "-0.00000004", "-0.00000004"},
        {"7", "0", "7.00000000", "7.00000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_to_tick(dec(c.value), dec(c.grid)).to_string(), c.tick) << c.value;
        EXPECT_EQ(round_down_to_lot(dec(c.value), dec(c.grid)).to_string(), c.lot) << c.value;
    }
    EXPECT_EQ(rounded_bar_price(kNaN, dec("0.01")), Decimal());
    EXPECT_EQ(round_half_away_saturating(2.5), 3);
    EXPECT_EQ(round_half_away_saturating(-2.5), -3);
    EXPECT_EQ(round_half_away_saturating(kNaN), 0);
    EXPECT_EQ(round_half_away_saturating(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST(OrderSizing, SizesByContractsCashAndEquityPercentOnTheLotGrid) {
    struct Case {
        const char* name;
        OrderSize size;
        const char* reference;
        const char* lot;
        const char* minimum_notional;
        std::optional<const char*> quantity;
    };
    const Case cases[] = {
        {"contracts", {SizeKind::Contracts, 1.237}, "100", "0.01", "0", "1.23000000"},
        {"cash", {SizeKind::Cash, 1000.0}, "100.5", "0.000001", "0", "9.95024800"},
        {"equity percent", {SizeKind::EquityPercent, 25.0}, "100", "0.01", "0", "25.00000000"},
        {"equity percent rounds to hundredths",
         {SizeKind::EquityPercent, 0.125},
         "1",
         "0.00000001",
         "0",
         "13.00000000"},
        {"below one lot", {SizeKind::Contracts, 0.009}, "100", "0.01", "0", std::nullopt},
        {"below minimum notional", {SizeKind::Contracts, 0.04}, "100", "0.01", "5", std::nullopt},
        {"exactly minimum notional", {SizeKind::Contracts, 0.05}, "100", "0.01", "5", "0.05000000"},
        {"infinite contracts", {SizeKind::Contracts, kInf}, "100", "0.01", "0", std::nullopt},
        {"NaN cash", {SizeKind::Cash, kNaN}, "100", "0.01", "0", std::nullopt},
        {"cash at zero close", {SizeKind::Cash, 1000.0}, "0", "0.01", "0", std::nullopt},
        {"equity at zero close", {SizeKind::EquityPercent, 10.0}, "0", "0.01", "0", std::nullopt},
        {"cash at negative close", {SizeKind::Cash, 1000.0}, "-5", "0.01", "0", std::nullopt},
    };
    for (const Case& c : cases) {
        ExecutionSettings execution;
        execution.lot_size = dec(c.lot);
        execution.minimum_notional = dec(c.minimum_notional);
        const std::optional<Decimal> quantity =
            sized_quantity(c.size, dec(c.reference), dec("10000"), execution);
        ASSERT_EQ(quantity.has_value(), c.quantity.has_value()) << c.name;
        if (quantity) {
            EXPECT_EQ(quantity->to_string(), *c.quantity) << c.name;
        }
    }
}

TEST_F(OrderBookTest, CashSizingDividesByTheTickRoundedClose) {
    spec.execution.tick_size = dec("0.5");
    spec.execution.lot_size = dec("0.000001");
    close = 100.3;
    apply({testing::entry("e", "long", OrderKind::Limit, 99.2, {SizeKind::Cash, 1000.0})});
    EXPECT_EQ(working("e").quantity, dec("9.950248"));
    EXPECT_EQ(working("e").price, dec("99"));
}

TEST_F(OrderBookTest, EntryBecomesAWorkingOrderActiveFromTheNextBar) {
    bar_index = 4;
    apply({market_entry("e1", "short", 2.0, 105.0)});
    const WorkingOrder& order = working("e1");
    EXPECT_EQ(order.side, Side::Sell);
    EXPECT_EQ(order.kind, OrderKind::Market);
    EXPECT_EQ(order.role, "entry");
    EXPECT_EQ(order.entry_id, "e1");
    EXPECT_EQ(order.quantity, dec("2"));
    EXPECT_EQ(order.risk_stop_price, dec("105"));
    EXPECT_EQ(order.active_from_bar, 5u);
    EXPECT_FALSE(order.reduce_only);
    EXPECT_FALSE(order.oco_group);

    ASSERT_EQ(state.order_events.size(), 1u);
    const OrderEvent& event = state.order_events[0];
    EXPECT_EQ(event.status, OrderStatus::Accepted);
    EXPECT_EQ(event.entry_id, "e1");
    EXPECT_EQ(event.side, Side::Sell);
    EXPECT_EQ(event.kind, OrderKind::Market);
    EXPECT_EQ(event.quantity, dec("2"));
    EXPECT_EQ(event.bar_index, 4u);
    EXPECT_EQ(event.time_ms, 240000);
    EXPECT_EQ(event.reason, "");
}

TEST_F(OrderBookTest, PricesAreTickRoundedRiskStopsAreNotAndNonFinitePricesAreDropped) {
    apply({intent::Entry{
               "a", Side::Buy, OrderKind::Limit, 99.987, {SizeKind::Contracts, 1.0}, 95.123456},
           intent::Order{"b", Side::Sell, OrderKind::Stop, kNaN, {SizeKind::Contracts, 1.0}},
           intent::Order{"c", Side::Buy, OrderKind::Market, 101.0, {SizeKind::Contracts, 1.0}}});
    EXPECT_EQ(working("a").price, dec("99.99"));
    EXPECT_EQ(working("a").risk_stop_price, dec("95.123456"));
    EXPECT_FALSE(working("b").price);
    EXPECT_EQ(working("b").role, "order");
    EXPECT_FALSE(working("b").entry_id);
    EXPECT_EQ(working("c").price, dec("101"));
}

TEST_F(OrderBookTest, RejectionsCarryOnlyTheIdAndTheExactReason) {
    spec.execution.minimum_notional = dec("5");
    apply({market_entry("tiny", "long", 0.04), intent::Exit{"x", "e", 95.0, std::nullopt, 100.0},
           intent::Close{"e"}, intent::Cancel{"ghost"}});
    EXPECT_EQ(
        event_lines(state.order_events),
        (Lines{"tiny rejected: invalid or sub-minimum quantity/notional",
               "x rejected: no open position for exit", "e rejected: no open position to close",
               "ghost rejected: order is not working"}));
    for (const OrderEvent& event : state.order_events) {
        EXPECT_FALSE(event.entry_id || event.side || event.kind || event.price || event.quantity);
    }
    EXPECT_TRUE(state.working_orders.empty());
    EXPECT_TRUE(state.terminal_ids.empty());
}

TEST_F(OrderBookTest, PyramidingCountsThePositionAndWorkingEntriesOfTheSameSide) {
    apply({market_entry("a", "long", 1.0), market_entry("b", "long", 1.0),
           market_entry("s", "short", 1.0), market_entry("a", "long", 2.0)});
    EXPECT_EQ(event_lines(state.order_events),
              (Lines{"a accepted", "b rejected: strategy pyramiding limit reached", "s accepted",
                     "a rejected: strategy pyramiding limit reached"}));

    // Filled, the long position itself counts; plain orders never do.
    apply({intent::Cancel{"s"}});
    fill_next_bar();
    ASSERT_EQ(state.account.position_size, dec("1"));
    state.order_events.clear();
    apply({market_entry("c", "long", 1.0),
           testing::order("o", "buy", OrderKind::Market, std::nullopt, {SizeKind::Contracts, 1.0}),
           market_entry("c", "long", 1.0)},
          1);
    EXPECT_EQ(event_lines(state.order_events),
              (Lines{"c accepted", "o accepted", "c rejected: strategy pyramiding limit reached"}));
}

TEST_F(OrderBookTest, PyramidingSeesTheCancelsAndReplacementsOfTheSameBar) {
    apply({market_entry("a", "long", 1.0), intent::Cancel{"a"}, market_entry("b", "long", 1.0),
           intent::CancelAll{}, market_entry("c", "long", 1.0), market_entry("c", "short", 1.0),
           market_entry("d", "long", 1.0), market_entry("e", "short", 1.0)});
    EXPECT_EQ(event_lines(state.order_events),
              (Lines{"a accepted", "a canceled: strategy_cancel", "b accepted",
                     "b canceled: strategy_cancel", "c accepted", "c modified", "d accepted",
                     "e rejected: strategy pyramiding limit reached"}));
}

TEST_F(OrderBookTest, ResendingAWorkingIdModifiesItAndReplacesEveryField) {
    apply({testing::entry("e", "long", OrderKind::Limit, 95.0, {SizeKind::Contracts, 1.0})}, 1);
    bar_index = 3;
    apply({testing::entry("e", "short", OrderKind::Stop, 90.0, {SizeKind::Contracts, 3.0})}, 1);
    EXPECT_EQ(event_lines(state.order_events), (Lines{"e accepted", "e modified"}));
    const WorkingOrder& order = working("e");
    EXPECT_EQ(order.side, Side::Sell);
    EXPECT_EQ(order.kind, OrderKind::Stop);
    EXPECT_EQ(order.price, dec("90"));
    EXPECT_EQ(order.quantity, dec("3"));
    EXPECT_EQ(order.active_from_bar, 4u);
}

TEST_F(OrderBookTest, TerminalIdsCannotBeReusedButRejectedIdsCan) {
    apply({market_entry("e", "long", 0.001)});  // rejected: below one lot
    apply({market_entry("e", "long", 1.0)});
    fill_next_bar();
    apply(
        {testing::order("e", "sell", OrderKind::Market, std::nullopt, {SizeKind::Contracts, 1.0})});
    EXPECT_EQ(event_lines(state.order_events),
              (Lines{"e rejected: invalid or sub-minimum quantity/notional", "e accepted",
                     "e filled", "e rejected: terminal order ID cannot be reused"}));
    EXPECT_TRUE(state.terminal_ids.contains("e"));
    EXPECT_TRUE(state.working_orders.empty());
}

TEST_F(OrderBookTest, AFullBookRejectsNewIdsButStillTakesModificationsAndCancels) {
    std::vector<OrderIntent> parked;
    for (std::size_t i = 0; i < kMaxWorkingOrders; ++i) {
        std::string id = std::to_string(1000 + i);
        id.insert(id.begin(), 'p');
        parked.push_back(testing::order(std::move(id), "buy", OrderKind::Limit, 1.0,
                                        {SizeKind::Contracts, 1.0}));
    }
    apply(parked);
    ASSERT_EQ(state.working_orders.size(), kMaxWorkingOrders);
    state.order_events.clear();
    apply({market_entry("e", "long", 1.0),
           testing::order("p1000", "buy", OrderKind::Limit, 2.0, {SizeKind::Contracts, 1.0}),
           intent::Cancel{"p1001"}, market_entry("f", "long", 1.0),
           testing::order("g", "buy", OrderKind::Limit, 1.0, {SizeKind::Contracts, 1.0})});
    // The refused entry never counted toward pyramiding, so "f" takes the freed place.
    EXPECT_EQ(event_lines(state.order_events),
              (Lines{"e rejected: working order limit reached", "p1000 modified",
                     "p1001 canceled: strategy_cancel", "f accepted",
                     "g rejected: working order limit reached"}));
    EXPECT_EQ(state.working_orders.size(), kMaxWorkingOrders);
    EXPECT_EQ(working("p1000").price, dec("2"));
}

TEST_F(OrderBookTest, EquityPercentSizingUsesEquityAtTheReferencePrice) {
    hold(state.account, Side::Buy, "10", "90");  // unrealised +100 at close 100
    apply({intent::Order{
        "o", Side::Buy, OrderKind::Market, std::nullopt, {SizeKind::EquityPercent, 50.0}}});
    EXPECT_EQ(working("o").quantity, dec("50.5"));
}

TEST_F(OrderBookTest, ExitRegistersStopThenLimitLegsAsAReduceOnlyPair) {
    hold(state.account, Side::Buy, "4", "100");
    apply({testing::exit_pair("x", "e", 94.996, 110.004, 50.0)});
    EXPECT_EQ(event_lines(state.order_events), (Lines{"x.stop accepted", "x.limit accepted"}));
    const WorkingOrder& stop = working("x.stop");
    const WorkingOrder& limit = working("x.limit");
    EXPECT_EQ(stop.kind, OrderKind::Stop);
    EXPECT_EQ(stop.role, "stop");
    EXPECT_EQ(stop.price, dec("95"));
    EXPECT_EQ(limit.kind, OrderKind::Limit);
    EXPECT_EQ(limit.role, "target");
    EXPECT_EQ(limit.price, dec("110"));
    for (const WorkingOrder* leg : {&stop, &limit}) {
        EXPECT_EQ(leg->side, Side::Sell);
        EXPECT_EQ(leg->quantity, dec("2"));
        EXPECT_TRUE(leg->reduce_only);
        EXPECT_EQ(leg->entry_id, "e");
        EXPECT_EQ(leg->oco_group, "x");
        EXPECT_FALSE(leg->risk_stop_price);
        EXPECT_EQ(leg->active_from_bar, 1u);
    }
}

TEST_F(OrderBookTest, ExitWithOnlyALimitOrANonFiniteStopRegistersOneLeg) {
    hold(state.account, Side::Sell, "1", "100");
    apply({testing::exit_pair("x", "e", std::nullopt, 90.0),
           testing::exit_pair("y", "e", kNaN, 91.0)});
    EXPECT_EQ(event_lines(state.order_events), (Lines{"x.limit accepted", "y.limit accepted"}));
    EXPECT_EQ(working("x.limit").side, Side::Buy);
}

TEST_F(OrderBookTest, ExitPercentTruncatesToTheSmallestUnitWithoutLotRounding) {
    hold(state.account, Side::Buy, "0.00000003", "100");
    apply({testing::exit_pair("x", "e", 95.0, std::nullopt, 50.0)});
    EXPECT_EQ(working("x.stop").quantity, Decimal::from_units(1));
}

TEST_F(OrderBookTest, CloseRegistersAMarketOrderForTheWholeNetPosition) {
    hold(state.account, Side::Sell, "2.5", "100");
    apply({intent::Close{"whatever"}});
    const WorkingOrder& order = working("close.whatever");
    EXPECT_EQ(order.side, Side::Buy);
    EXPECT_EQ(order.kind, OrderKind::Market);
    EXPECT_EQ(order.quantity, dec("2.5"));
    EXPECT_EQ(order.role, "strategy_close");
    EXPECT_EQ(order.entry_id, "whatever");
    EXPECT_TRUE(order.reduce_only);
    EXPECT_FALSE(order.price);
    EXPECT_FALSE(order.oco_group);
}

TEST_F(OrderBookTest, CancelAndCancelAllWalkTheBookInIdByteOrder) {
    hold(state.account, Side::Buy, "1", "100");
    apply({market_entry("b", "long", 1.0), testing::exit_pair("a", "b", 90.0, 120.0),
           market_entry("B", "short", 1.0)},
          5);
    state.order_events.clear();
    apply({intent::Cancel{"B"}, intent::CancelAll{}, intent::Cancel{"b"}});
    EXPECT_EQ(event_lines(state.order_events),
              (Lines{"B canceled: strategy_cancel", "a.limit canceled: strategy_cancel",
                     "a.stop canceled: strategy_cancel", "b canceled: strategy_cancel",
                     "b rejected: order is not working"}));
    EXPECT_EQ(state.order_events[1].side, Side::Sell);
    EXPECT_EQ(state.order_events[1].price, dec("120"));
    EXPECT_EQ(state.terminal_ids,
              (std::set<std::string, std::less<>>{"B", "a.limit", "a.stop", "b"}));
    EXPECT_TRUE(state.working_orders.empty());
}

}  // namespace
}  // namespace quillmar
