#include "market/parallel_bar_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "market/bar_file.h"

namespace quillmar {
namespace {

class BarsInParts : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qm_bars_in_parts_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& text) {
        const std::string path = (dir_ / "bars.csv").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    std::optional<BarTable> in_parts(const std::string& text, unsigned parts) {
        const std::string path = write(text);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto table = read_bars_in_parts(fd, text.size(), path, {}, parts);
        ::close(fd);
        return table;
    }

    std::filesystem::path dir_;
};

std::string sha256_of(std::string_view text) {
    Sha256 hash;
    hash.update(text);
    return hash.hex();
}

// The same bars to the last bit (a Bar has no padding), decimals, layout and digest.
void expect_same_table(const BarTable& got, const BarTable& want, std::string_view text,
                       const std::string& label) {
    ASSERT_EQ(got.bars.size(), want.bars.size()) << label;
    EXPECT_EQ(std::memcmp(got.bars.data(), want.bars.data(), want.bars.size() * sizeof(Bar)), 0)
        << label;
    EXPECT_EQ(got.price_decimals, want.price_decimals) << label;
    EXPECT_EQ(got.kline, want.kline) << label;
    EXPECT_EQ(got.sha256, sha256_of(text)) << label;
}

// Data lines in every form the reader takes: CRLF ends, blank and padding lines, quoted fields,
// long mantissas, exponents, a missing point of control.
std::vector<std::string> flow_lines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string time = std::to_string(1706693400000 + 60000 * std::int64_t(i));
        const std::string cents = std::to_string(10 + i % 90);
        std::string line = time + ",100." + cents + ",101,99.5,100,3.2590000000000003,1.5,1.759" +
                           "0000000000003," + std::to_string(i) + ",7,100." + cents;
        if (i % 7 == 3) line = "\"" + time + "\",1e2,1.01e2,99,100,4,2,2,1,1,";
        if (i % 11 == 5) line += "\r";
        lines.push_back(line);
        if (i % 13 == 6) lines.push_back(i % 2 == 0 ? "" : ",,,,,");
    }
    return lines;
}

std::string joined(const std::string& head, const std::vector<std::string>& lines) {
    std::string text = head;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST_F(BarsInParts, GivesTheStreamsBarsOrLeavesTheFileToIt) {
    const std::string header =
        "\xEF\xBB\xBF\ntime,open,high,low,close,volume,buy,sell,buy_trades,"
        "sell_trades,poc\n";
    const std::vector<std::string> lines = flow_lines(40);
    // Each line in turn spoiled: a part that meets a bad line, or bars out of order where two
    // parts meet, must leave the file to the stream, wherever the parts were cut.
    std::vector<std::pair<std::string, std::string>> texts = {{"whole", joined(header, lines)}};
    texts.emplace_back("without a last newline",
                       texts[0].second.substr(0, texts[0].second.size() - 1));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i][0] == ',') continue;
        std::vector<std::string> repeated = lines, unreadable = lines;
        repeated[i] = lines[i - 1];
        unreadable[i].insert(unreadable[i].find(',') + 1, "x");
        texts.emplace_back("line " + std::to_string(i) + " repeated", joined(header, repeated));
        texts.emplace_back("line " + std::to_string(i) + " unreadable", joined(header, unreadable));
    }
    for (const auto& [label, text] : texts) {
        const auto streamed = parse_bar_csv(text, "bars.csv", {});
        for (unsigned parts : {2U, 3U, 4U, 7U}) {
            const std::string case_label = label + ", " + std::to_string(parts) + " parts";
            const auto read = in_parts(text, parts);
            if (!streamed) {
                EXPECT_FALSE(read) << case_label;
                continue;
            }
            ASSERT_TRUE(read) << case_label;
            expect_same_table(*read, *streamed, text, case_label);
        }
    }
}

TEST_F(BarsInParts, ReadsTheKlineLayoutsFirstRow) {
    std::string text;
    for (int i = 0; i < 30; ++i) {
        const std::string open = std::to_string(1706693400000 + 60000 * i);
        text += open + ",100.5,101,99,100.25,5," + std::to_string(1706693459999 + 60000 * i) +
                ",500,12,2.5,250,0\n";
    }
    const auto streamed = parse_bar_csv(text, "bars.csv", {});
    ASSERT_TRUE(streamed) << streamed.error();
    ASSERT_TRUE(streamed->kline);
    for (unsigned parts : {2U, 5U}) {
        const auto read = in_parts(text, parts);
        ASSERT_TRUE(read) << parts;
        expect_same_table(*read, *streamed, text, std::to_string(parts) + " parts");
    }
}

TEST_F(BarsInParts, RefusesWhatItCannotDecide) {
    const std::string header = "time,open,high,low,close,volume\n";
    const std::string rows = "1706693400000,1,1,1,1,1\n1706693460000,1,1,1,1,1\n";
    EXPECT_FALSE(in_parts(header + rows, 1));  // one part is the stream's
    EXPECT_FALSE(in_parts(header, 3));         // no bars
    EXPECT_FALSE(in_parts("\n\n", 3));         // no first line
    // A line longer than the reader allows, past the first part.
    EXPECT_FALSE(
        in_parts(header + rows + std::string(kMaxBarLineBytes + 10, '1') + "\n" + rows, 3));
}

// A file large enough for parts, through read_bar_file: the stream's bars and digest, the stream's
// message for a bad line near its end, and a cancel told as one.
TEST_F(BarsInParts, LargeFileReadsAsTheStreamDoes) {
    const std::string header =
        "time,open,high,low,close,volume,buy,sell,buy_trades,sell_trades,poc\n";
    std::vector<std::string> lines = flow_lines(kLeastBarFileBytesInParts / 70);
    std::string text = joined(header, lines);
    ASSERT_GE(text.size(), kLeastBarFileBytesInParts);
    const std::string path = write(text);
    auto read = read_bar_file(path, {});
    const auto streamed = parse_bar_csv(text, path, {});
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(streamed) << streamed.error();
    expect_same_table(*read, *streamed, text, "large file");

    const std::atomic<bool> canceled{true};
    auto stopped = read_bar_file(path, BarReadOptions{{}, &canceled});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kBarReadingCanceled);

    // Standard input from the file, its header already read by someone else: the rest is read.
    const int saved = ::dup(STDIN_FILENO);
    const int rest = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::lseek(rest, static_cast<off_t>(header.size()), SEEK_SET);
    ::dup2(rest, STDIN_FILENO);
    auto from_stdin = read_bar_file("-", {});
    ::dup2(saved, STDIN_FILENO);
    ::close(rest);
    ::close(saved);
    const auto rest_streamed = parse_bar_csv(text.substr(header.size()), "standard input", {});
    ASSERT_FALSE(rest_streamed);
    ASSERT_FALSE(from_stdin);
    EXPECT_EQ(from_stdin.error(), rest_streamed.error());

    lines[lines.size() - 20] = lines[lines.size() - 22];
    text = joined(header, lines);
    write(text);
    auto refused = read_bar_file(path, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), parse_bar_csv(text, path, {}).error());
}

}  // namespace
}  // namespace quillmar
