#include "market/bar_snapshot.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(SnapshotTimeZone, Text) {
    using Kind = SnapshotTimeZone::Kind;
    EXPECT_EQ((SnapshotTimeZone{Kind::Utc, 0}).text(), "Utc");
    EXPECT_EQ((SnapshotTimeZone{Kind::Local, 0}).text(), "Local");
    EXPECT_EQ((SnapshotTimeZone{Kind::Fixed, 19800}).text(), "Fixed(19800)");
    EXPECT_EQ((SnapshotTimeZone{Kind::Fixed, -3600}).text(), "Fixed(-3600)");
}

TEST(BarSnapshot, FlowDataNeedsBuySellOrLevels) {
    BarSnapshot snapshot;
    EXPECT_FALSE(snapshot.has_flow_data());
    snapshot.bars.resize(3);
    EXPECT_FALSE(snapshot.has_flow_data());
    snapshot.bars[1].sell = -0.0;  // negative zero is still zero
    EXPECT_FALSE(snapshot.has_flow_data());

    BarSnapshot with_buy = snapshot;
    with_buy.bars[2].buy = 0.5;
    EXPECT_TRUE(with_buy.has_flow_data());
    BarSnapshot with_sell = snapshot;
    with_sell.bars[0].sell = 1.0;
    EXPECT_TRUE(with_sell.has_flow_data());
    BarSnapshot with_levels = snapshot;  // footprint levels show as a point of control
    with_levels.bars[1].poc = 0.0;
    EXPECT_TRUE(with_levels.has_flow_data());
}

}  // namespace
}  // namespace quillmar
