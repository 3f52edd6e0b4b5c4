// `quillmar-backtest bars` end to end: the bar file it writes and the counts it clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/backtest/cli/program_fixture.h"

namespace quillmar {
namespace {

using testing::Outcome;
using testing::ProgramTest;

TEST_F(ProgramTest, BarsWritesItsFileWholeAndClampsTheCount) {
    const Outcome written = run("bars 3 --out bars.csv");
    EXPECT_EQ(written.exit_code, 0);
    EXPECT_EQ(testing::slurp(dir_ / "bars.csv"),
              "time,open,high,low,close,volume,buy,sell,buy_trades,sell_trades,poc\n"
              "1700000000000,100000,100030,99986,100012,150,80,70,630,455,100029.5\n"
              "1700000060000,100012,100030,99997,100011,162,87,75,473,330,100007.5\n"
              "1700000120000,100011,100033,99997,100015,174,94,80,524,366,100013.5\n");
    const Outcome clamped = run("bars 1");
    EXPECT_EQ(clamped.exit_code, 0);
    EXPECT_EQ(std::count(clamped.out.begin(), clamped.out.end(), '\n'), 3);
    EXPECT_EQ(clamped.err, "bars: writing 2 bars (the count is kept within 2 to 100000)\n");
    EXPECT_EQ(run("bars many").exit_code, 2);
    EXPECT_EQ(run("bars").exit_code, 2);
}

}  // namespace
}  // namespace quillmar
