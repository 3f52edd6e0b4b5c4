#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/backtest/cli/program_fixture.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::ProgramTest {};

TEST_F(AtomicFileTest, DestinationChangesOnlyOnCommit) {
    const std::string target = write_file("report.json", "old\n");
    ::chmod(target.c_str(), 0640);
    {
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file) << file.error();
        std::fputs("half a rep", *file->stream());
        // Dropped without a commit: as if the program stopped here.
    }
    EXPECT_EQ(testing::slurp(dir_ / "report.json"), "old\n");
    EXPECT_EQ(files(), std::vector<std::string>{"report.json"});

    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file) << file.error();
    std::fputs("new report\n", *file->stream());
    EXPECT_EQ(testing::slurp(dir_ / "report.json"), "old\n");  // not before the commit
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(testing::slurp(dir_ / "report.json"), "new report\n");
    EXPECT_EQ(files(), std::vector<std::string>{"report.json"});
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // a replaced file keeps its mode
}

TEST_F(AtomicFileTest, NewFileTakesTheUmaskAndFoldersAreRefused) {
    const mode_t mask = ::umask(022);
    auto file = AtomicFile::create(path("fresh.json"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->commit());
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path("fresh.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    auto folder = AtomicFile::create(dir_.string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), dir_.string() + ": is a folder");
    auto missing = AtomicFile::create(path("no/such/folder.json"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot write: No such file or directory"), std::string::npos);
}

// A name of up to 255 bytes is written: the temporary name beside it is never longer.
TEST_F(AtomicFileTest, NamesUpToTheLongestTheFileSystemTakesAreWritten) {
    for (const std::size_t length : {1, 200, 247, 250, 255}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'r');
        ASSERT_TRUE(write_file_atomically(dir_ / name, "rows\n"));
        EXPECT_EQ(testing::slurp(dir_ / name), "rows\n");
        fs::remove(dir_ / name);
    }
    EXPECT_TRUE(files().empty());
    // Cut at a character, never inside one: 250 bytes of "é" (2 bytes each) and one more.
    std::string accented;
    for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";
    const std::string temporary = temporary_name(accented + "x", "abcdef");
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(temporary, "." + accented.substr(0, 246) + ".abcdef");
    EXPECT_EQ(temporary_name("r.json", "abcdef"), ".r.json.abcdef");
}

// Only a regular file is replaced: a FIFO, a link (to a file or to nothing) or a folder at the
// destination is refused before any temporary file, and again at the commit when one took the
// file's place meanwhile; each is left as it was.
TEST_F(AtomicFileTest, ADestinationThatIsNotARegularFileIsLeftAsItWas) {
    write_file("target.json", "target\n");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink("target.json", dir_ / "link");
    fs::create_symlink("nowhere", dir_ / "dangling");
    fs::create_directories(dir_ / "folder");
    const std::pair<const char*, const char*> cases[] = {
        {"fifo", "exists and is a FIFO, not a regular file"},
        {"link", "exists and is a symbolic link, not a regular file"},
        {"dangling", "exists and is a symbolic link"},
        {"folder", "is a folder"},
    };
    for (const auto& [name, refusal] : cases) {
        SCOPED_TRACE(name);
        auto file = AtomicFile::create(path(name));
        ASSERT_FALSE(file);
        EXPECT_NE(file.error().find(refusal), std::string::npos) << file.error();
    }
    auto file = AtomicFile::create(path("late.json"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->stream());
    fs::create_symlink("target.json", dir_ / "late.json");
    auto committed = file->commit();
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().find("symbolic link"), std::string::npos) << committed.error();
    EXPECT_TRUE(fs::is_symlink(dir_ / "late.json"));
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_EQ(testing::slurp(dir_ / "target.json"), "target\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"dangling", "fifo", "folder", "late.json", "link",
                                                 "target.json"}));
}

// The temporary file appears with the first write, not with the check before a long run.
TEST_F(AtomicFileTest, TheTemporaryFileAppearsOnlyWhenTheContentIsWritten) {
    auto file = AtomicFile::create(path("report.json"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(files().empty());
    ASSERT_TRUE(file->stream());
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(AtomicFileTest, ContentLongerThanTheWriteBackStepArrivesWhole) {
    std::string content;
    for (int i = 0; content.size() < (std::size_t{20} << 20); ++i) {
        content += std::to_string(i) + ",";
    }
    auto file = AtomicFile::create(path("report.json"));
    ASSERT_TRUE(file);
    for (std::size_t at = 0; at < content.size(); at += 300000) {
        const std::size_t piece = std::min<std::size_t>(300000, content.size() - at);
        ASSERT_EQ(std::fwrite(content.data() + at, 1, piece, *file->stream()), piece);
    }
    ASSERT_TRUE(file->commit());
    EXPECT_TRUE(testing::slurp(dir_ / "report.json") == content);
}

TEST_F(AtomicFileTest, AWriteErrorFailsTheCommitAndLeavesTheDestination) {
    const std::string target = write_file("report.json", "old\n");
    // A file size limit makes writes past it fail, as a full disk would.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::expected<void, std::string> committed;
    {
        auto file = AtomicFile::create(target);
        ASSERT_TRUE(file);
        const std::string block(1 << 16, 'x');
        for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), *file->stream());
        committed = file->commit();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), target + ": cannot write: File too large (os error 27)");
    EXPECT_EQ(testing::slurp(dir_ / "report.json"), "old\n");
    EXPECT_EQ(files(), std::vector<std::string>{"report.json"});
}

}  // namespace
}  // namespace quillmar
