// `quillmar-backtest collect` end to end: a plan run by GNU parallel and by Slurm gives exactly
// the rows of the sweep in one process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/backtest/cli/program_fixture.h"

namespace quillmar {
namespace {

using testing::example;
using testing::Outcome;
using testing::ProgramTest;

const std::string kSweep = "sweep '" + example("ema_cross.lua") +
                           "' --synthetic 3000 --grid fast=4..6 --grid slow=20,30 --fee-bps 2";

bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The in-process rows and table, then a plan of the same sweep.
class PlannedSweep : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        const Outcome swept = run(kSweep + " --jobs 2 --out expected.csv");
        ASSERT_EQ(swept.exit_code, 0) << swept.err;
        expected_table_ = swept.out;
        const Outcome planned = run(kSweep + " --plan plan");
        ASSERT_EQ(planned.exit_code, 0) << planned.err;
    }

    void expect_collected_rows() {
        const Outcome collected = run("collect plan --out collected.csv");
        EXPECT_EQ(collected.exit_code, 0) << collected.err;
        EXPECT_EQ(collected.out, expected_table_);
        EXPECT_EQ(testing::slurp(path("collected.csv")), testing::slurp(path("expected.csv")));
    }

    std::string expected_table_;
};

TEST_F(PlannedSweep, GnuParallelThenCollectGivesTheRowsOfTheSweep) {
    if (!have("parallel")) GTEST_SKIP() << "GNU parallel is not installed (tools/setup.sh test)";
    // Before any run every result is missing, and each is named.
    const Outcome empty = run("collect plan");
    EXPECT_EQ(empty.exit_code, 3);
    EXPECT_NE(empty.err.find("fast=4,slow=20: no result"), std::string::npos) << empty.err;

    const int status = std::system(("cd '" + dir_.string() +
                                    "' && parallel --will-cite --joblog plan/joblog "
                                    "< plan/jobs.txt >/dev/null 2>parallel.err")
                                       .c_str());
    ASSERT_EQ(status, 0) << testing::slurp(dir_ / "parallel.err");
    expect_collected_rows();

    // A broken result is listed by its key and its row left out.
    write_file("plan/results/fast=5,slow=30.json", "{\"run_id\": ");
    const Outcome broken = run("collect plan --out partial.json");
    EXPECT_EQ(broken.exit_code, 3);
    EXPECT_NE(broken.err.find("fast=5,slow=30: broken result"), std::string::npos) << broken.err;
    EXPECT_NE(testing::slurp(path("partial.json")).find("\"complete\": false"), std::string::npos);
}

// Through a real single-node Slurm when one comes up here within a minute; otherwise the array
// script's body is run for every task id, as sbatch would.
TEST_F(PlannedSweep, SlurmArrayThenCollectGivesTheRowsOfTheSweep) {
    const std::string state = path("slurm");
    const std::string tools = std::string(QUILLMAR_SOURCE_DIR) + "/tools/slurm_single_node.sh";
    const bool slurm =
        ::geteuid() == 0 && have("slurmctld") && have("munged") &&
        std::system(("bash '" + tools + "' start '" + state + "' 60 >/dev/null 2>&1").c_str()) == 0;
    int status = 0;
    if (slurm) {
        status = std::system(("cd '" + dir_.string() + "' && SLURM_CONF='" + state +
                              "/slurm.conf' timeout 600 sbatch --wait plan/sweep.slurm "
                              ">/dev/null 2>sbatch.err")
                                 .c_str());
        std::system(("bash '" + tools + "' stop '" + state + "'").c_str());
    } else {
        for (int task = 1; task <= 6 && status == 0; ++task) {
            status = std::system(("cd '" + dir_.string() + "' && SLURM_ARRAY_TASK_ID=" +
                                  std::to_string(task) + " bash plan/sweep.slurm >/dev/null")
                                     .c_str());
        }
    }
    ASSERT_EQ(status, 0) << testing::slurp(dir_ / "sbatch.err");
    std::printf("slurm: %s\n", slurm ? "sbatch on a single-node Slurm" : "task bodies run");
    expect_collected_rows();
}

// The rows never replace the plan they are collected by.
TEST_F(PlannedSweep, RowsNeverReplaceThePlan) {
    const std::string plan = testing::slurp(path("plan/plan.json"));
    const Outcome refused = run("collect plan --out plan/plan.json");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "collect: --out plan/plan.json is an input of this command; write the rows "
              "elsewhere\n");
    EXPECT_TRUE(testing::slurp(path("plan/plan.json")) == plan);
}

}  // namespace
}  // namespace quillmar
