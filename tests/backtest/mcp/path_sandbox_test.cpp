/*
 * Checks which paths a sandbox lets the tools read and write. The set-up builds a folder tree with
 * links, a pipe and files beside the root, and opens the sandbox on it. Two tables then run given
 * paths through the read and the write check, expecting either a resolved path or a refusal with
 * its reason. The verdict depends on where a path leads, not on how it is spelled.
 */
#include "backtest/mcp/path_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/backtest/cli/program_fixture.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::ProgramTest;

// A root with a file, a sub-folder, and links that lead out of it and back into it; beside the
// root, a file and a folder it must not reach.
class PathSandboxTest : public ProgramTest {
  protected:
    // The tree has to stand before the sandbox is opened, so opening comes last.
    void SetUp() override {
        ProgramTest::SetUp();
        fs::create_directories(dir_ / "root/sub");
        fs::create_directories(dir_ / "outside");
        write_file("root/a.lua", "x");
        write_file("root/sub/b.csv", "x");
        write_file("secret.txt", "x");
        write_file("outside/c.txt", "x");
        fs::create_symlink(dir_ / "secret.txt", dir_ / "root/link_out.txt");
        fs::create_symlink(dir_ / "outside", dir_ / "root/folder_out");
        fs::create_symlink(dir_ / "root/a.lua", dir_ / "root/link_in.lua");
        // A link may be made to a target that does not exist. Reading it reports a missing file,
        // while writing refuses the link itself.
        fs::create_symlink(dir_ / "root/no-such-file", dir_ / "root/dangling");
        ::mkfifo((dir_ / "root/pipe").c_str(), 0600);
        // The root itself is named through a link: paths inside it must still count as inside.
        fs::create_symlink(dir_ / "root", dir_ / "root_link");
        sandbox_.emplace(PathSandbox::open(dir_ / "root_link").value());
    }

    // Optional because there is no root to open until SetUp has run.
    std::optional<PathSandbox> sandbox_;
};

TEST_F(PathSandboxTest, ReadsOnlyRegularFilesThatResolveInsideTheRoot) {
    struct Case {
        std::string given;
        std::string resolved;  // relative to root; empty: refused
        std::string error;     // part of the refusal
    };
    const std::string root = (dir_ / "root").string();
    // "sub/../a.lua" stays inside and is accepted, while "sub/../../secret.txt" climbs one folder
    // too far. The NUL case gives its length, 23, because the string would otherwise end at the
    // NUL and be the acceptable "a.lua".
    const Case cases[] = {
        {"a.lua", "a.lua", ""},
        {"sub/b.csv", "sub/b.csv", ""},
        {"./sub/../a.lua", "a.lua", ""},
        {"link_in.lua", "a.lua", ""},
        {root + "/sub/b.csv", "sub/b.csv", ""},
        {"../secret.txt", "", "resolves outside the root folder"},
        {"sub/../../secret.txt", "", "resolves outside the root folder"},
        {(dir_ / "secret.txt").string(), "", "resolves outside the root folder"},
        {"/etc/hostname", "", "resolves outside the root folder"},
        {"link_out.txt", "", "resolves outside the root folder"},
        {"folder_out/c.txt", "", "resolves outside the root folder"},
        {"missing.lua", "", "No such file"},
        {"dangling", "", "No such file"},
        {"sub", "", "is not a regular file"},
        {"pipe", "", "is not a regular file"},
        {"", "", "is empty"},
        {std::string("a.lua\0/../../secret.txt", 23), "", "NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        auto resolved = sandbox_->file_to_read("path", c.given);
        if (c.resolved.empty()) {
            ASSERT_FALSE(resolved.has_value());
            EXPECT_NE(resolved.error().find(c.error), std::string::npos) << resolved.error();
            // rfind with position 0 can match at the start alone, so this is a test for a prefix.
            EXPECT_EQ(resolved.error().rfind("path", 0), 0u) << "names the argument";
        } else {
            ASSERT_TRUE(resolved.has_value()) << resolved.error();
            // The sandbox was opened through root_link but answers with the real folder, hence the
            // canonical root.
            EXPECT_EQ(*resolved, fs::canonical(dir_ / "root") / c.resolved);
        }
    }
}

TEST_F(PathSandboxTest, WritesOnlyIntoFoldersInsideTheRootAndNeverThroughALink) {
    struct Case {
        std::string given;
        std::string resolved;  // relative to root; empty: refused
        std::string error;
    };
    // Differs from reading in the last component: link_out.txt is refused for being a link,
    // wherever it leads. A file need not exist yet, but its folder must, as "missing/new.json"
    // shows. "sub/.." is the root again and so names no file.
    const Case cases[] = {
        {"new.json", "new.json", ""},
        {"sub/new.json", "sub/new.json", ""},
        {"a.lua", "a.lua", ""},  // an existing regular file is replaced (whole)
        {"sub/../new.json", "new.json", ""},
        {"../new.json", "", "resolves outside the root folder"},
        {"folder_out/new.json", "", "resolves outside the root folder"},
        {"/tmp/new.json", "", "resolves outside the root folder"},
        {"missing/new.json", "", "its folder cannot be used"},
        {"link_out.txt", "", "is not a regular file"},
        {"dangling", "", "is not a regular file"},
        {"sub", "", "is not a regular file"},
        {"sub/..", "", "names a folder"},
        {".", "", "names a folder"},
        {"", "", "is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        auto resolved = sandbox_->file_to_write("report_path", c.given);
        if (c.resolved.empty()) {
            ASSERT_FALSE(resolved.has_value());
            EXPECT_NE(resolved.error().find(c.error), std::string::npos) << resolved.error();
        } else {
            ASSERT_TRUE(resolved.has_value()) << resolved.error();
            EXPECT_EQ(*resolved, fs::canonical(dir_ / "root") / c.resolved);
        }
    }
    // The refused "../new.json" would have been created here, beside the root.
    EXPECT_FALSE(fs::exists(dir_ / "new.json"));
}

// A regular file and a missing path both give a result without a value.
TEST_F(PathSandboxTest, TheRootMustBeAFolder) {
    EXPECT_FALSE(PathSandbox::open(dir_ / "secret.txt").has_value());
    EXPECT_FALSE(PathSandbox::open(dir_ / "no-such-folder").has_value());
}

}  // namespace
}  // namespace quillmar
