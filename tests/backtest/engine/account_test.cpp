#include "backtest/engine/account.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/backtest/engine/trading_fixture.h"

namespace quillmar {
namespace {

using testing::dec;
using testing::fill_at;

class AccountTest : public ::testing::Test {
  protected:
    void book(Side side, const char* price, const char* quantity, const char* fee = "0",
              std::optional<const char*> risk_stop = std::nullopt, const char* name = "e",
              const char* reason = "order") {
        std::optional<Decimal> stop;
        if (risk_stop) {
            stop = dec(*risk_stop);
        }
        apply_fill(account, fill_at(side, price, quantity, fee, ++time_ms), name, reason, stop);
    }

    Account account = make_account(dec("10000"));
    std::int64_t time_ms = 0;
};

TEST_F(AccountTest, RoundTripPaysBothFeesFromCash) {
    book(Side::Buy, "100", "10", "0.5");
    EXPECT_EQ(account.cash, dec("9999.5"));
    EXPECT_EQ(account.position_size, dec("10"));
    EXPECT_EQ(account.average_price, dec("100"));
    book(Side::Sell, "110", "10", "0.55", std::nullopt, "x", "target");
    EXPECT_EQ(account.cash, dec("10098.95"));
    EXPECT_EQ(account.total_fees, dec("1.05"));
    EXPECT_TRUE(account.position_size.is_zero());
    EXPECT_TRUE(account.average_price.is_zero());
    EXPECT_FALSE(account.open_trade);

    ASSERT_EQ(account.trades.size(), 1u);
    const TradeRecord& trade = account.trades[0];
    EXPECT_EQ(trade.entry_id, "e");
    EXPECT_EQ(trade.side, Side::Buy);
    EXPECT_EQ(trade.entry_time_ms, 1);
    EXPECT_EQ(trade.exit_time_ms, 2);
    EXPECT_EQ(trade.quantity, dec("10"));
    EXPECT_EQ(trade.entry_price, dec("100"));
    EXPECT_EQ(trade.exit_price, dec("110"));
    EXPECT_EQ(trade.realized_pnl, dec("98.95"));
    EXPECT_EQ(trade.fees, dec("1.05"));
    EXPECT_EQ(trade.exit_reason, "target");
    EXPECT_FALSE(trade.initial_risk);
    EXPECT_FALSE(trade.r_multiple);
}

TEST_F(AccountTest, ScaleInAveragesIntoOneTrade) {
    book(Side::Buy, "100", "1");
    book(Side::Buy, "110", "1", "0", std::nullopt, "other");
    EXPECT_EQ(account.position_size, dec("2"));
    EXPECT_EQ(account.average_price, dec("105"));
    ASSERT_TRUE(account.open_trade);
    EXPECT_EQ(account.open_trade->entry_id, "e");
    EXPECT_EQ(account.open_trade->entry_price, dec("105"));
    EXPECT_EQ(account.open_trade->quantity, dec("2"));
    EXPECT_EQ(account.open_trade->entry_time_ms, 1);
    EXPECT_TRUE(account.trades.empty());
}

TEST_F(AccountTest, PartialCloseTakesItsShareOfTheEntryFees) {
    book(Side::Buy, "100", "2", "0.4");
    book(Side::Sell, "105", "1", "0.1");
    ASSERT_EQ(account.trades.size(), 1u);
    EXPECT_EQ(account.trades[0].quantity, dec("1"));
    EXPECT_EQ(account.trades[0].fees, dec("0.3"));
    EXPECT_EQ(account.trades[0].realized_pnl, dec("4.7"));
    EXPECT_EQ(account.position_size, dec("1"));
    EXPECT_EQ(account.average_price, dec("100"));
    EXPECT_EQ(account.open_trade->quantity, dec("1"));
    EXPECT_EQ(account.open_trade->fees, dec("0.2"));
}

TEST_F(AccountTest, ReversalClosesTheTradeAndOpensTheRemainderTheOtherWay) {
    book(Side::Buy, "100", "1");
    book(Side::Sell, "120", "3", "0.3", std::nullopt, "flip", "entry");
    ASSERT_EQ(account.trades.size(), 1u);
    const TradeRecord& closed = account.trades[0];
    EXPECT_EQ(closed.quantity, dec("1"));
    EXPECT_EQ(closed.fees, dec("0.1"));
    EXPECT_EQ(closed.realized_pnl, dec("19.9"));
    EXPECT_EQ(closed.exit_reason, "entry");
    EXPECT_EQ(account.position_size, dec("-2"));
    EXPECT_EQ(account.average_price, dec("120"));
    ASSERT_TRUE(account.open_trade);
    EXPECT_EQ(account.open_trade->entry_id, "flip");
    EXPECT_EQ(account.open_trade->side, Side::Sell);
    EXPECT_EQ(account.open_trade->quantity, dec("2"));
    EXPECT_EQ(account.open_trade->fees, dec("0.2"));
    EXPECT_EQ(account.open_trade->highest_price, dec("120"));
    EXPECT_EQ(account.cash, dec("10019.7"));
}

TEST_F(AccountTest, ShortTradeProfitsWhenThePriceFalls) {
    book(Side::Sell, "100", "2");
    EXPECT_EQ(account.position_size, dec("-2"));
    EXPECT_EQ(equity_at(account, dec("90")), dec("10020"));
    book(Side::Buy, "95", "2");
    EXPECT_EQ(account.trades.at(0).side, Side::Sell);
    EXPECT_EQ(account.trades.at(0).realized_pnl, dec("10"));
}

TEST_F(AccountTest, RiskStopGivesInitialRiskAndRMultiple) {
    book(Side::Buy, "100", "2", "0", "95");
    EXPECT_EQ(account.open_trade->initial_risk, dec("10"));
    book(Side::Sell, "110", "1");
    book(Side::Sell, "90", "1");
    ASSERT_EQ(account.trades.size(), 2u);
    EXPECT_EQ(account.trades[0].initial_risk, dec("5"));
    EXPECT_EQ(account.trades[0].r_multiple, 2.0);
    EXPECT_EQ(account.trades[1].initial_risk, dec("5"));
    EXPECT_EQ(account.trades[1].r_multiple, -2.0);
}

TEST_F(AccountTest, ReversalCarriesTheRiskShareOfTheRemainder) {
    book(Side::Buy, "100", "1");
    book(Side::Sell, "100", "4", "0", "104");  // risk 4 × 4 = 16, three quarters remain
    EXPECT_EQ(account.open_trade->initial_risk, dec("12"));
}

TEST_F(AccountTest, OneScaleInWithoutRiskStopDropsRiskForTheWholeTrade) {
    book(Side::Buy, "100", "1", "0", "95");
    book(Side::Buy, "100", "1");
    book(Side::Buy, "100", "1", "0", "95");
    book(Side::Sell, "110", "3");
    ASSERT_EQ(account.trades.size(), 1u);
    EXPECT_FALSE(account.trades[0].initial_risk);
    EXPECT_FALSE(account.trades[0].r_multiple);
}

TEST_F(AccountTest, ExcursionsAreMeasuredFromTheEntryPriceTimesTheClosedQuantity) {
    book(Side::Buy, "100", "3");
    widen_excursion(account, dec("108"), dec("96"));
    book(Side::Sell, "104", "3");
    EXPECT_EQ(account.trades.at(0).mae, dec("12"));
    EXPECT_EQ(account.trades.at(0).mfe, dec("24"));

    book(Side::Sell, "100", "2");
    widen_excursion(account, dec("103"), dec("90"));
    book(Side::Buy, "101", "2");
    EXPECT_EQ(account.trades.at(1).mae, dec("6"));
    EXPECT_EQ(account.trades.at(1).mfe, dec("20"));
}

TEST_F(AccountTest, EquityIsCashPlusUnrealisedProfit) {
    EXPECT_EQ(equity_at(account, dec("123")), dec("10000"));
    EXPECT_EQ(unrealized_pnl(account, dec("123")), Decimal());
    book(Side::Buy, "100", "3", "1");
    EXPECT_EQ(unrealized_pnl(account, dec("110")), dec("30"));
    EXPECT_EQ(equity_at(account, dec("90")), dec("9969"));
}

}  // namespace
}  // namespace quillmar
