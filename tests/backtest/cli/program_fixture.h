// Running the built quillmar-backtest from a test: a scratch folder per test, files in it, and
// the program's exit code and streams.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/test_paths.h"

namespace quillmar::testing {

// An exit code of -1 means that no normal exit was seen.
struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string example(const std::string& name) {
    return std::string(test_paths::kSourceDir) + "/examples/" + name;
}

class ProgramTest : public ::testing::Test {
  protected:
    // Suite, test name and process id together keep tests that run in parallel out of each other's
    // folders.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Names of parameterised tests contain slashes, which would otherwise create nested
        // folders.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir_ = std::filesystem::temp_directory_path() /
               ("qm_" + name + "_" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left behind.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string write_file(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return path(name);
    }

    // Runs the program in the scratch folder with `arguments` (already quoted for the shell).
    Outcome run(const std::string& arguments) const {
        const std::string command = "cd '" + dir_.string() + "' && '" + test_paths::kBacktestBin +
                                    "' " + arguments + " >'" + path(".out") + "' 2>'" +
                                    path(".err") + "'";
        const int status = std::system(command.c_str());
        Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / ".out"),
                        slurp(dir_ / ".err")};
        // Removed after reading, so that files() lists what the program left and not these
        // captures.
        std::filesystem::remove(dir_ / ".out");
        std::filesystem::remove(dir_ / ".err");
        return outcome;
    }

    // The names in the scratch folder, hidden ones (temporary files) included.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order; sorting lets tests compare the list directly.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir_;
};

}  // namespace quillmar::testing
