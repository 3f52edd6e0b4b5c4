// `quillmar-backtest sweep` and `collect` end to end: a plan run by GNU parallel and by Slurm
// gives exactly the rows of the sweep in one process, and Ctrl-C keeps the rows done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "tests/backtest/cli/program_fixture.h"
#include "tests/test_paths.h"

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

// Two ports no one listens on now, for the throw-away Slurm's daemons: the suites of other clones
// on this machine may run theirs at the same time, and on fixed ports the two would meet.
std::pair<int, int> two_free_ports() {
    int ports[2] = {0, 0};
    int sockets[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        sockets[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        if (sockets[i] >= 0 &&
            ::bind(sockets[i], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(sockets[i], reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ports[i] = ntohs(address.sin_port);
        }
    }
    for (const int s : sockets)
        if (s >= 0) ::close(s);
    return {ports[0], ports[1]};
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
// script's body is run for every task id, as sbatch would. Either way the rows are the same.
TEST_F(PlannedSweep, SlurmArrayThenCollectGivesTheRowsOfTheSweep) {
    const std::string state = path("slurm");
    const std::string tools = std::string(test_paths::kSourceDir) + "/tools/slurm_single_node.sh";
    const auto [ctld_port, slurmd_port] = two_free_ports();
    const bool can_start =
        ::geteuid() == 0 && have("slurmctld") && have("munged") && ctld_port > 0 && slurmd_port > 0;
    const bool slurm =
        can_start && std::system(("QUILLMAR_SLURMCTLD_PORT=" + std::to_string(ctld_port) +
                                  " QUILLMAR_SLURMD_PORT=" + std::to_string(slurmd_port) +
                                  " bash '" + tools + "' start '" + state + "' 60 >/dev/null 2>&1")
                                     .c_str()) == 0;
    int status = 0;
    if (slurm) {
        status = std::system(("cd '" + dir_.string() + "' && SLURM_CONF='" + state +
                              "/slurm.conf' timeout 600 sbatch --wait plan/sweep.slurm "
                              ">/dev/null 2>sbatch.err")
                                 .c_str());
    }
    // Also after a start that did not come up in time (a busy machine): its daemons go too.
    if (can_start) std::system(("bash '" + tools + "' stop '" + state + "'").c_str());
    if (!slurm) {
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

TEST_F(ProgramTest, PlanQuotesForTheShellAndRefusesWhatItCannotWrite) {
    const Outcome planned = run(kSweep + " --plan \"it's plan\" --throttle 2");
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    const std::string jobs = testing::slurp(dir_ / "it's plan" / "jobs.txt");
    EXPECT_NE(jobs.find("/it'\\''s plan/results/fast=4,slow=20.json'\n"), std::string::npos)
        << jobs;
    const std::string slurm = testing::slurp(dir_ / "it's plan" / "sweep.slurm");
    EXPECT_NE(slurm.find("#SBATCH --array=1-6%2\n"), std::string::npos) << slurm;
    // The plan folder must be new or empty, and standard input cannot be planned.
    EXPECT_EQ(run(kSweep + " --plan \"it's plan\"").exit_code, 1);
    EXPECT_EQ(
        run("sweep '" + example("ema_cross.lua") + "' --bars - --grid fast=4 --plan p").exit_code,
        2);
}

TEST_F(ProgramTest, WrongCommandLinesAndGridsExitWithTwoBadValuesWithOne) {
    const std::string strategy = "sweep '" + example("ema_cross.lua") + "' ";
    EXPECT_EQ(run(strategy + "--synthetic 100").exit_code, 2);                   // no --grid
    EXPECT_EQ(run(strategy + "--grid fast=4").exit_code, 2);                     // no bars
    EXPECT_EQ(run(strategy + "--synthetic 100 --grid fast=4..x").exit_code, 2);  // form
    EXPECT_EQ(run(strategy + "--synthetic 100 --grid fast=4 --sort nope").exit_code, 2);
    EXPECT_EQ(run(strategy + "--synthetic 100 --grid fast=4 --out rows.txt").exit_code, 2);
    const Outcome too_many = run("sweep '" + example("inputs.lua") +
                                 "' --synthetic 100 --grid band_percent=0.01..20:0.01 "
                                 "--grid length=2..500");
    EXPECT_EQ(too_many.exit_code, 2);
    EXPECT_NE(too_many.err.find("998000 combinations"), std::string::npos) << too_many.err;
    const Outcome bound = run(strategy + "--synthetic 100 --grid fast=1,4");
    EXPECT_EQ(bound.exit_code, 1);
    EXPECT_NE(bound.err.find("outside its declared range"), std::string::npos) << bound.err;
    const Outcome help = run("sweep --help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("130  canceled with Ctrl-C"), std::string::npos);
}

// SIGINT once a report has been written: no new run starts, the rows done are written and
// marked incomplete, and the exit code is 130. What is asserted is what the program decided.
// A run is long from its many bars, not from its hooks, which stay far below their wall-time
// budget.
TEST_F(ProgramTest, InterruptKeepsTheRowsDoneMarkedIncomplete) {
    write_file("slow.lua",
               "function manifest()\n"
               "  strategy{id = \"slow\", title = \"Slow\", history = 0}\n"
               "  input_int(\"x\", 1, 1, 100, {})\n"
               "end\n"
               "function on_bar(ctx)\n"
               "  local s = 0\n"
               "  for i = 1, 1000 do s = s + i end\n"
               "end\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::chdir(dir_.c_str());
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(test_paths::kBacktestBin, test_paths::kBacktestBin, "sweep", "slow.lua",
                "--synthetic", "20000", "--grid", "x=1..100", "--jobs", "1", "--reports", "reports",
                "--out", "rows.csv", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Generous backstop only: the signal goes as soon as one run is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline &&
           (!std::filesystem::exists(dir_ / "reports") ||
            std::filesystem::is_empty(dir_ / "reports"))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(::kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string rows = testing::slurp(dir_ / "rows.csv");
    const auto lines = std::count(rows.begin(), rows.end(), '\n');
    EXPECT_GE(lines, 3) << rows;    // header, at least one row, the mark
    EXPECT_LT(lines, 102) << rows;  // not every combination
    EXPECT_NE(rows.find("# incomplete: "), std::string::npos) << rows;
    EXPECT_EQ(rows.find(",canceled,"), std::string::npos) << rows;
}

}  // namespace
}  // namespace quillmar
