#include "market/bar_file.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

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
