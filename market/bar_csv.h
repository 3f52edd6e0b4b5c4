// Bars from CSV text: the reader behind `quillmar-backtest backtest --bars`.
//
// The text is fed in pieces of any size; lines are split, checked (valid UTF-8, at most 1 MiB),
// and every data line becomes one `Bar` appended to one vector, so the bars are read once into
// their final layout without a per-bar allocation. The first line is a header naming the columns
// (see bar_columns.h) unless it is data in the 12-column kline layout. The delimiter is the comma,
// semicolon or tab the first line uses most; fields may be quoted; in a semicolon file a number
// may use a decimal comma. Blank lines are skipped and a UTF-8 byte-order mark is dropped.
//
// Every bar is checked as it is read: prices finite, low <= open, close <= high, volume and flow
// not negative, times strictly increasing. The first problem ends the reading with one message
// "NAME:LINE: what is wrong; what to do". Gaps between bars are not problems.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "market/bar_columns.h"
#include "market/bar_snapshot.h"

namespace quillmar {

inline constexpr std::size_t kMaxBarLineBytes = std::size_t{1} << 20;
// Bounds the memory one file can take (about 140 bytes a bar before the run's own series).
inline constexpr std::size_t kMaxBarsPerFile = 20000000;

struct BarReadOptions {
    SnapshotTimeZone time_zone;  // the zone of times written without an offset
    // When set, reading stops between pieces once it is true (read_bar_file's Ctrl-C).
    const std::atomic<bool>* cancel = nullptr;
};

// What a bar file holds.
struct BarTable {
    std::vector<Bar> bars;  // time order, no footprint levels
    // The most fractional digits any price is written with, trailing zeros ignored, at most 8:
    // "43250.10000000" and "43250.1" both count 1.
    int price_decimals = 0;
    bool kline = false;  // read in the headerless exchange layout
    // SHA-256 of the bytes read (a .gz file's decompressed bytes), lower-case hex; set by
    // read_bar_file, empty for text parsed in memory.
    std::string sha256;
};

class BarCsvParser {
  public:
    // `source_name` begins every message: the file's path, or "standard input".
    BarCsvParser(std::string source_name, const BarReadOptions& options);
    BarCsvParser(const BarCsvParser&) = delete;
    BarCsvParser& operator=(const BarCsvParser&) = delete;
    ~BarCsvParser();

    // The next piece of the text; a line may continue into the next piece.
    std::expected<void, std::string> feed(std::string_view bytes);
    // After the last piece: the bars, or the message for an empty file.
    std::expected<BarTable, std::string> finish();

    // A hint for the whole text's size, so the bar vector is allocated about once.
    void expect_total_bytes(std::uint64_t bytes) { expected_bytes_ = bytes; }

    // For reading one text in parts (see parallel_bar_reader.h). True once the first line that
    // is not blank, the header or the first kline row, has been taken.
    bool has_first_line() const { return seen_first_line_; }
    // A parser of the data lines that follow this one's first line, with its columns and
    // delimiter; its bars start empty and its time order is checked within its own lines only.
    std::unique_ptr<BarCsvParser> rows_parser() const;
    // Room for `count` bars, taken at once.
    void reserve_bars(std::size_t count) { table_.bars.reserve(count); }
    // After the last piece of a part: its bars, none allowed.
    std::expected<BarTable, std::string> finish_rows();

  private:
    std::expected<void, std::string> take_pending_line();
    std::expected<void, std::string> take_line(std::string_view line, bool checked_ascii);
    std::expected<void, std::string> take_first_line(std::string_view line);
    std::expected<void, std::string> take_row(std::string_view line);
    std::expected<void, std::string> fill_bar(Bar& bar);
    std::string at_line(std::string_view message) const;
    void split(std::string_view line);
    void reserve_from_sample();

    std::string name_;
    BarReadOptions options_;
    BarColumns columns_;
    BarTable table_;
    char delimiter_ = ',';
    bool seen_first_line_ = false;
    bool at_start_ = true;
    std::uint64_t line_number_ = 0;
    std::uint64_t bytes_seen_ = 0;  // of the lines taken so far
    std::uint64_t expected_bytes_ = 0;
    std::string pending_;                   // a line cut by the end of a piece
    std::string unquoted_;                  // text of quoted fields on the current line
    std::vector<std::string_view> fields_;  // the current line's fields
};

// The whole of `text` through one parser.
std::expected<BarTable, std::string> parse_bar_csv(std::string_view text,
                                                   std::string_view source_name,
                                                   const BarReadOptions& options);

}  // namespace quillmar
