#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/test_paths.h"

namespace quillmar {
namespace {

const std::string kUsage =
    "Quillmar strategy backtest CLI\n"
    "\n"
    "usage:\n"
    "  quillmar-backtest check <strategy.lua>\n"
    "  quillmar-backtest run <strategy.lua> [synthetic-bars]\n";

struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qm_driver_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write_file(const std::string& name, const std::string& text) {
        auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the program with `arguments` (already quoted for the shell).
    Outcome run(const std::string& arguments) {
        std::string command = std::string("'") + test_paths::kBacktestBin + "' " + arguments +
                              " >'" + (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() +
                              "'";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"),
                slurp(dir_ / "err")};
    }

    std::filesystem::path dir_;
};

TEST_F(Driver, AnswersHelpVersionAndWrongCommandLines) {
    struct Case {
        const char* arguments;
        int exit_code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"", 0, "", kUsage},
        {"-h", 0, "", kUsage},
        {"help", 0, "", kUsage},
        {"--help", 0, "", kUsage},
        {"-V", 0, "quillmar-backtest 0.1.5\n", ""},
        {"version", 0, "quillmar-backtest 0.1.5\n", ""},
        {"--version", 0, "quillmar-backtest 0.1.5\n", ""},
        {"Check x.lua", 2, "", kUsage},
        {"bogus", 2, "", kUsage},
        {"check", 2, "", "check: missing strategy file\n"},
    };
    for (const auto& c : cases) {
        auto outcome = run(c.arguments);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.arguments;
        EXPECT_EQ(outcome.out, c.out) << c.arguments;
        EXPECT_EQ(outcome.err, c.err) << c.arguments;
    }
}

TEST_F(Driver, ReportsFilesItCannotReadAsText) {
    auto missing = run("check '" + (dir_ / "absent.lua").string() + "'");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "No such file or directory (os error 2)\n");

    auto directory = run("check '" + dir_.string() + "'");
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_EQ(directory.err, "Is a directory (os error 21)\n");

    auto binary = write_file("binary.lua", std::string("function manifest() end\xff\xfe", 25));
    auto not_text = run("check '" + binary.string() + "'");
    EXPECT_EQ(not_text.exit_code, 1);
    EXPECT_EQ(not_text.out, "");
    EXPECT_EQ(not_text.err, "stream did not contain valid UTF-8\n");
}

TEST_F(Driver, CheckPrintsTheInspectionAndExitsByItsErrors) {
    auto clean = write_file("clean.lua",
                            "function manifest()\n  print('declaring')\n  strategy{id = 'clean', "
                            "title = 'Clean'}\nend\n"
                            "function on_bar(ctx) end\n");
    auto outcome = run("check '" + clean.string() + "'");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(
        outcome.out,
        "declaring\n"
        "{\n"
        "  \"source_hash\": \"7068bd353cedb593ef58dd889d8c133a209b11852e90cbd2d9557892ef5f7f41\",\n"
        "  \"manifest\": {\n"
        "    \"api_version\": 3,\n"
        "    \"id\": \"clean\",\n"
        "    \"title\": \"Clean\",\n"
        "    \"description\": \"\",\n"
        "    \"history\": 300,\n"
        "    \"capabilities\": [\n"
        "      \"bars\"\n"
        "    ],\n"
        "    \"pyramiding\": 0,\n"
        "    \"inputs\": []\n"
        "  },\n"
        "  \"diagnostics\": []\n"
        "}\n");

    auto looping = write_file(
        "loop.lua", "function manifest()\n  while true do end\nend\nfunction on_bar(ctx) end\n");
    auto failed = run("check '" + looping.string() + "'");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE(failed.out.find("\"code\": \"strategy.manifest.runtime\",\n"
                              "      \"message\": \"strategy:2: operation limit exceeded\""),
              std::string::npos)
        << failed.out;
}

// A line printed at the top level appears once for the inspection and once per hook call, as
// often as the user's code runs; the inspections a run repeats internally print nothing.
TEST_F(Driver, TopLevelPrintAppearsOncePerRealRunOfTheCode) {
    auto printing = write_file("print.lua",
                               "print('top')\n"
                               "function manifest() strategy{id='p', title='P', history=0} end\n"
                               "function on_start(ctx) end\n"
                               "function on_bar(ctx) end\n");
    auto count_lines = [](const std::string& out) {
        std::size_t count = 0;
        for (std::size_t at = out.find("top\n"); at != std::string::npos;
             at = out.find("top\n", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(count_lines(run("check '" + printing.string() + "'").out), 1u);
    const Outcome ran = run("run '" + printing.string() + "' 3");
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(count_lines(ran.out), 1u + 1u + 3u);  // manifest, on_start, three bars
}

}  // namespace
}  // namespace quillmar
