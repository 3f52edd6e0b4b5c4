#include "market/bar_file.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/sha256.h"

namespace quillmar {
namespace {

const std::string kText =
    "time,open,high,low,close,volume\n"
    "1706693400000,100,101,99,100,1\n"
    "1706693460000,100,102,99,101,2\n";

class BarFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qm_bar_file_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write_gzip(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        gzFile file = gzopen(path.c_str(), "wb");
        gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
        gzclose(file);
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(BarFile, ReadsPlainAndGzipFiles) {
    const std::string plain = (dir_ / "plain.csv").string();
    std::ofstream(plain, std::ios::binary) << kText;
    const std::string packed = write_gzip("packed.csv.gz", kText);
    // The bytes decide, not the name: gzip data under any name is decompressed.
    const std::string misnamed = write_gzip("misnamed.csv", kText);
    for (const std::string& path : {plain, packed, misnamed}) {
        auto table = read_bar_file(path, {});
        ASSERT_TRUE(table) << path << ": " << table.error();
        ASSERT_EQ(table->bars.size(), 2u) << path;
        EXPECT_EQ(table->bars[1].high, 102.0) << path;
    }
}

TEST_F(BarFile, ReportsFilesItCannotRead) {
    const std::string packed = write_gzip("cut.csv.gz", kText);
    const auto size = std::filesystem::file_size(packed);
    std::filesystem::resize_file(packed, size - 6);  // the gzip trailer cut off
    auto cut = read_bar_file(packed, {});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().rfind(packed + ": the compressed data is damaged or cut off", 0), 0u)
        << cut.error();

    auto missing = read_bar_file((dir_ / "missing.csv").string(), {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing.csv: cannot open: No such file or directory"),
              std::string::npos)
        << missing.error();

    auto folder = read_bar_file(dir_.string(), {});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), dir_.string() + ": is a folder, not a bar file");
}

TEST_F(BarFile, StopsWhenCanceled) {
    const std::string plain = (dir_ / "plain.csv").string();
    std::ofstream(plain, std::ios::binary) << kText;
    const std::atomic<bool> canceled{true};
    auto table = read_bar_file(plain, BarReadOptions{{}, &canceled});
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), kBarReadingCanceled);
}

// A gzip file large enough to be read ahead on a thread: the bars, digest and messages of the
// text read whole, a bad line told before damage that comes after it.
TEST_F(BarFile, LargeGzipFileReadsAsTheTextDoes) {
    std::string text = "time,open,high,low,close,volume\n";
    for (int i = 0; i < 60000; ++i) {
        text += std::to_string(1706693400000 + 60000LL * i) + ",100." +
                std::to_string(i % 89 + 10) + ",101,99,100,1.25\n";
    }
    auto write_stored = [&](const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        gzFile file = gzopen(path.c_str(), "wb0");  // stored: the file is as large as the text
        gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
        gzclose(file);
        return path;
    };
    const std::string path = write_stored("large.csv.gz", text);
    ASSERT_GE(std::filesystem::file_size(path), std::uintmax_t{1} << 21);
    auto table = read_bar_file(path, {});
    const auto whole = parse_bar_csv(text, path, {});
    ASSERT_TRUE(table) << table.error();
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(table->bars.size(), whole->bars.size());
    EXPECT_EQ(std::memcmp(table->bars.data(), whole->bars.data(), whole->bars.size() * sizeof(Bar)),
              0);
    Sha256 hash;
    hash.update(text);
    EXPECT_EQ(table->sha256, hash.hex());

    const std::atomic<bool> canceled{true};
    auto stopped = read_bar_file(path, BarReadOptions{{}, &canceled});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kBarReadingCanceled);

    std::string spoiled = text;
    spoiled.insert(spoiled.size() / 4, "x");
    const std::string bad = write_stored("bad.csv.gz", spoiled);
    std::filesystem::resize_file(bad, std::filesystem::file_size(bad) * 3 / 4);
    auto refused = read_bar_file(bad, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), parse_bar_csv(spoiled, bad, {}).error());

    const std::string cut = write_stored("cut.csv.gz", text);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 3 / 4);
    auto damaged = read_bar_file(cut, {});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().rfind(cut + ": the compressed data is damaged or cut off", 0), 0u)
        << damaged.error();
}

TEST(BarFileNames, StemAndDisplayName) {
    EXPECT_EQ(bar_file_stem("data/BTCUSDT-1m-2024-01.csv.gz"), "BTCUSDT-1m-2024-01");
    EXPECT_EQ(bar_file_stem("ES.tsv"), "ES");
    EXPECT_EQ(bar_file_stem("prices.2024.CSV"), "prices.2024");
    EXPECT_EQ(bar_file_stem("noextension"), "noextension");
    EXPECT_EQ(bar_file_stem("-"), "stdin");
    EXPECT_EQ(bar_file_display_name("-"), "standard input");
    EXPECT_EQ(bar_file_display_name("a.csv"), "a.csv");
}

}  // namespace
}  // namespace quillmar
