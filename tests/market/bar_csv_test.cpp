#include "market/bar_csv.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <string>

#include "market/bar_csv_writer.h"
#include "market/price_grid.h"
#include "market/synthetic_bars.h"
#include "market/time_text.h"

namespace quillmar {
namespace {

using Kind = SnapshotTimeZone::Kind;

// The fields a bar file can set, for comparing a read bar with what the file says.
struct Expected {
    std::int64_t time_ms;
    double open, high, low, close, volume;
    double buy = 0.0, sell = 0.0;
    std::uint64_t trade_count = 0, buy_trades = 0, sell_trades = 0;
    std::optional<double> poc;
};

Expected price_bar(std::int64_t time_ms, double open, double high, double low, double close,
                   double volume) {
    Expected e{};
    e.time_ms = time_ms;
    e.open = open;
    e.high = high;
    e.low = low;
    e.close = close;
    e.volume = volume;
    return e;
}

void expect_bar(const Bar& bar, const Expected& e, const std::string& label) {
    EXPECT_EQ(bar.time_ms, e.time_ms) << label;
    EXPECT_EQ(bar.open, e.open) << label;
    EXPECT_EQ(bar.high, e.high) << label;
    EXPECT_EQ(bar.low, e.low) << label;
    EXPECT_EQ(bar.close, e.close) << label;
    EXPECT_EQ(bar.volume, e.volume) << label;
    EXPECT_EQ(bar.buy, e.buy) << label;
    EXPECT_EQ(bar.sell, e.sell) << label;
    EXPECT_EQ(bar.delta(), e.buy - e.sell) << label;
    EXPECT_EQ(bar.trade_count, e.trade_count) << label;
    EXPECT_EQ(bar.buy_trades, e.buy_trades) << label;
    EXPECT_EQ(bar.sell_trades, e.sell_trades) << label;
    EXPECT_EQ(bar.poc, e.poc) << label;
}

constexpr std::int64_t kT0 = 1706693400000;  // 2024-01-31T09:30:00Z

TEST(BarCsv, ReadsTheDialectsAndTimeFormsOfCommonExports) {
    const Expected plain = price_bar(kT0, 100.0, 101.5, 99.25, 100.5, 12.0);
    Expected flow = plain;
    flow.buy = 7.0;
    flow.sell = 5.0;
    Expected derived_sell = flow;  // sell = volume - buy
    Expected trades = plain;
    trades.trade_count = 42;
    Expected split_trades = plain;
    split_trades.buy_trades = 30;
    split_trades.sell_trades = 12;
    split_trades.trade_count = 42;
    Expected with_poc = plain;
    with_poc.poc = 100.25;

    struct Case {
        const char* label;
        std::string text;
        SnapshotTimeZone zone;
        Expected first;
        int price_decimals;
    };
    const SnapshotTimeZone utc{};
    const Case cases[] = {
        {"plain comma", "time,open,high,low,close,volume\n1706693400000,100,101.5,99.25,100.5,12\n",
         utc, plain, 2},
        {"capitals and aliases, extra columns ignored",
         "Timestamp,Open,High,Low,Close,Adj Close,Volume\n1706693400,100,101.5,99.25,100.5,1,12\n",
         utc, plain, 2},
        {"short names and seconds", "t,o,h,l,c,v\n1706693400,100,101.5,99.25,100.5,12\n", utc,
         plain, 2},
        {"CRLF, byte-order mark, blank and padding lines",
         "\xEF\xBB\xBF"
         "date,open,high,low,close,volume\r\n\r\n,,,,,\r\n"
         "2024-01-31T09:30:00Z,100,101.5,99.25,100.5,12\r\n",
         utc, plain, 2},
        {"semicolons with decimal commas",
         "Date;Open;High;Low;Close;Volume\n2024-01-31 09:30;100,0;101,5;99,25;100,50;12\n", utc,
         plain, 2},
        {"tabs",
         "datetime\topen\thigh\tlow\tclose\tvolume\n2024-01-31T09:30\t100\t101.5\t99.25\t100."
         "5\t12\n",
         utc, plain, 2},
        {"quoted fields and names",
         "\"time\",\"open\",\"high\",\"low\",\"close\",\"volume\"\n"
         "\"2024-01-31T09:30:00Z\",\"100\",\"101.5\",\"99.25\",\"100.5\",\"12\"\n",
         utc, plain, 2},
        {"quoted fields with decimal commas in a semicolon file",
         "time;open;high;low;close;volume\n\"2024-01-31T09:30\";\"100\";\"101,5\";\"99,25\";"
         "\"100,5\";\"12\"\n",
         utc, plain, 2},
        {"spaces around fields, trailing delimiter on the data line",
         "time , open , high , low , close , volume\n 1706693400000 , 100 , 101.5 , 99.25 , "
         "100.5 , 12 ,\n",
         utc, plain, 2},
        {"a date and a clock time in two columns",
         "Date,Time,Open,High,Low,Close,Volume\n2024-01-31,09:30,100,101.5,99.25,100.5,12\n", utc,
         plain, 2},
        {"a local date-time in a fixed zone",
         "time,open,high,low,close,volume\n2024-01-31T11:30,100,101.5,99.25,100.5,12\n",
         SnapshotTimeZone{Kind::Fixed, 7200}, plain, 2},
        {"an offset in the text",
         "time,open,high,low,close,volume\n2024-01-31T04:30:00-05:00,"
         "100,101.5,99.25,100.5,12\n",
         utc, plain, 2},
        {"microseconds",
         "open_time,open,high,low,close,volume\n1706693400000000,100,101.5,99.25,"
         "100.5,12\n",
         utc, plain, 2},
        {"buy and sell",
         "time,open,high,low,close,volume,buy,sell\n1706693400000,100,101.5,99.25,"
         "100.5,12,7,5\n",
         utc, flow, 2},
        {"taker buy volume gives sell",
         "open_time,open,high,low,close,volume,taker_buy_volume\n"
         "1706693400000,100,101.5,99.25,100.5,12,7\n",
         utc, derived_sell, 2},
        {"trade count",
         "time,open,high,low,close,volume,count\n1706693400000,100,101.5,99.25,"
         "100.5,12,42\n",
         utc, trades, 2},
        {"buy and sell trades win over trades",
         "time,open,high,low,close,volume,trades,buy_trades,sell_trades\n1706693400000,100,101.5,"
         "99.25,100.5,12,7,30,12\n",
         utc, split_trades, 2},
        {"point of control",
         "time,open,high,low,close,volume,poc\n1706693400000,100,101.5,99.25,"
         "100.5,12,100.25\n",
         utc, with_poc, 2},
        {"empty point of control",
         "time,open,high,low,close,volume,poc\n1706693400000,100,101.5,"
         "99.25,100.5,12,\n",
         utc, plain, 2},
        {"trailing zeros do not make the tick finer",
         "time,open,high,low,close,volume\n1706693400000,100.00000000,101.50000000,99.25000000,"
         "100.50000000,12.000\n",
         utc, plain, 2},
        {"an exponent counts",
         "time,open,high,low,close,volume\n1706693400000,1e2,1.015e2,"
         "9925e-2,100.5,12\n",
         utc, plain, 2},
    };
    for (const Case& c : cases) {
        auto table = parse_bar_csv(c.text, "bars.csv", BarReadOptions{c.zone});
        ASSERT_TRUE(table) << c.label << ": " << table.error();
        ASSERT_EQ(table->bars.size(), 1u) << c.label;
        expect_bar(table->bars[0], c.first, c.label);
        EXPECT_EQ(table->price_decimals, c.price_decimals) << c.label;
        EXPECT_FALSE(table->kline) << c.label;
    }
}

// Every magnitude and spelling of an epoch count gives the time parse_time_ms gives it.
TEST(BarCsv, EpochTimesReadAsTheTimeParserReadsThem) {
    for (const std::string text :
         {"0", "59", "99999999999", "100000000000", "1706693400000", "99999999999999",
          "100000000000000", "1706693400123456", "99999999999999999", "100000000000000000",
          "999999999999999999", "1706693400123456789", "9223372036854775807", "+1706693400",
          "0001706693400000", "-60", "-1706693400000"}) {
        auto table =
            parse_bar_csv("time,open,high,low,close,volume\n" + text + ",1,1,1,1,1\n", "t.csv", {});
        ASSERT_TRUE(table) << text << ": " << table.error();
        EXPECT_EQ(table->bars[0].time_ms, parse_time_ms(text, {})) << text;
    }
}

TEST(BarCsv, FinestPriceStepIgnoresTrailingZeros) {
    auto tick_of = [](const std::string& rows) {
        auto table = parse_bar_csv("time,open,high,low,close,volume\n" + rows, "b.csv", {});
        EXPECT_TRUE(table) << table.error();
        return table ? table->price_decimals : -1;
    };
    EXPECT_EQ(tick_of("1,43250.10000000,43250.1,43250.1,43250.1,1\n"), 1);
    EXPECT_EQ(tick_of("1,43250,43251,43250,43250,1\n"), 0);
    EXPECT_EQ(tick_of("1,1,1,1,1,1\n2,0.00012,1,0.0001,1,1\n"), 5);
    EXPECT_EQ(tick_of("1,0.123456789012,1,0.1,1,1\n"), 8);  // a Decimal holds 8 digits
}

TEST(BarCsv, ReadsTheHeaderlessExchangeKlineLayout) {
    const std::string text =
        "1706693400000,43250.10000000,43260.00000000,43240.50000000,43255.00000000,"
        "12.50000000,1706693459999,540000.0,321,7.25000000,313000.0,0\n"
        "1706693460000,43255.00000000,43255.00000000,43255.00000000,43255.00000000,0,"
        "1706693519999,0,0,0,0,0\n";
    auto table = parse_bar_csv(text, "BTCUSDT-1m.csv", {});
    ASSERT_TRUE(table) << table.error();
    EXPECT_TRUE(table->kline);
    ASSERT_EQ(table->bars.size(), 2u);
    Expected first = price_bar(kT0, 43250.1, 43260.0, 43240.5, 43255.0, 12.5);
    first.buy = 7.25;
    first.sell = 12.5 - 7.25;
    first.trade_count = 321;
    expect_bar(table->bars[0], first, "first kline");
    EXPECT_EQ(table->bars[1].time_ms, kT0 + 60000);
    EXPECT_EQ(table->price_decimals, 1);
}

TEST(BarCsv, RefusesBadInputWithItsLineAndWhatToDo) {
    const std::string header = "time,open,high,low,close,volume\n";
    const std::string good = "1706693400000,100,101,99,100,1\n";
    struct Case {
        const char* label;
        std::string text;
        std::string message;  // the whole message, file name and line included
    };
    const Case cases[] = {
        {"empty file", "",
         "b.csv: the file is empty; a bar file starts with a header row such as "
         "time,open,high,low,close,volume"},
        {"only blank lines", "\n  \n",
         "b.csv: the file is empty; a bar file starts with a header "
         "row such as time,open,high,low,close,volume"},
        {"header only", header, "b.csv: no bars after the header row"},
        {"missing column", "time,open,high,low,close\n1,1,1,1,1\n",
         "b.csv:1: no volume column (accepted names: volume, vol, v); the first line must name "
         "the columns"},
        {"two columns of one name", "time,open,high,low,close,close,volume\n",
         "b.csv:1: columns 5 and 6 are both named 'close'; keep one of them"},
        {"data without a header", "1706693400000,100,101,99,100,1\n",
         "b.csv:1: the first line is data, not a header; name the columns in a first line (time, "
         "open, high, low, close, volume), or give the 12-column exchange kline layout"},
        {"too few fields", header + good + "1706693460000,100,101,99\n",
         "b.csv:3: the line has 4 fields where the header has 6"},
        {"not a number", header + "1706693400000,abc,101,99,100,1\n",
         "b.csv:2: open 'abc' is not a number"},
        {"empty price", header + "1706693400000,100,,99,100,1\n", "b.csv:2: high is empty"},
        {"NaN price", header + "1706693400000,100,nan,99,100,1\n",
         "b.csv:2: high 'nan' is not a finite price"},
        {"infinite price", header + "1706693400000,100,101,-inf,100,1\n",
         "b.csv:2: low '-inf' is not a finite price"},
        {"not a time", header + "31/01/2024,100,101,99,100,1\n",
         "b.csv:2: time '31/01/2024' is not a time; write epoch seconds or milliseconds, or ISO "
         "8601 such as 2024-01-31T09:30:00Z"},
        {"high below low", header + "1706693400000,100,98,99,100,1\n",
         "b.csv:2: high 98 is below low 99; each bar needs low <= open, close <= high"},
        {"open above high", header + "1706693400000,102,101,99,100,1\n",
         "b.csv:2: open 102 lies outside [low 99, high 101]; each bar needs low <= open, close "
         "<= high"},
        {"close below low", header + "1706693400000,100,101,99,98.5,1\n",
         "b.csv:2: close 98.5 lies outside [low 99, high 101]; each bar needs low <= open, close "
         "<= high"},
        {"negative volume", header + "1706693400000,100,101,99,100,-1\n",
         "b.csv:2: volume '-1' is negative"},
        {"infinite volume", header + "1706693400000,100,101,99,100,inf\n",
         "b.csv:2: volume 'inf' is not a finite number"},
        {"buy above volume",
         "time,open,high,low,close,volume,buy\n1706693400000,100,101,99,100,"
         "1,2\n",
         "b.csv:2: buy 2 is above the volume 1"},
        {"fractional trades",
         "time,open,high,low,close,volume,trades\n1706693400000,100,101,99,"
         "100,1,2.5\n",
         "b.csv:2: trades '2.5' is not a whole number of trades"},
        {"times out of order", header + "1706693460000,100,101,99,100,1\n" + good,
         "b.csv:3: time 2024-01-31T09:30:00Z is before the previous bar's time "
         "2024-01-31T09:31:00Z; sort the file by time"},
        {"duplicate times", header + good + good,
         "b.csv:3: time 2024-01-31T09:30:00Z repeats the previous bar's time; remove the "
         "duplicate bar"},
        {"invalid UTF-8", header + good + "1706693460000,100,101,99,100,1 \xC3\x28\n",
         "b.csv:3: the line is not valid UTF-8; save the file as UTF-8 text"},
        {"a line over 1 MiB", header + good + std::string(kMaxBarLineBytes + 1, '1') + "\n",
         "b.csv:3: the line is longer than 1 MiB; this is not a bar file"},
        {"a last line over 1 MiB without a line break",
         header + std::string(kMaxBarLineBytes + 1, '1'),
         "b.csv:2: the line is longer than 1 MiB; this is not a bar file"},
    };
    for (const Case& c : cases) {
        auto table = parse_bar_csv(c.text, "b.csv", {});
        ASSERT_FALSE(table) << c.label;
        EXPECT_EQ(table.error(), c.message) << c.label;
    }
}

TEST(BarCsv, GapsAreNotErrors) {
    auto table = parse_bar_csv(
        "time,open,high,low,close,volume\n0,1,1,1,1,1\n60,1,1,1,1,1\n86400,1,1,1,1,1\n", "b.csv",
        {});
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->bars.size(), 3u);
}

// However the text is cut into pieces, the same bars come out; a line may span several pieces.
TEST(BarCsv, PiecesOfAnySizeGiveTheSameBars) {
    const std::string text =
        "\xEF\xBB\xBFtime;open;high;low;close;volume;note\r\n"
        "2024-01-31T09:30;100,5;101;99;100;1;\"caf\xC3\xA9; ok\"\r\n"
        "2024-01-31T09:31;100;101;99;100,25;2;x\r\n"
        "2024-01-31T09:32;100;101;99;100;3;y";
    auto whole = parse_bar_csv(text, "b.csv", {});
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->bars.size(), 3u);
    for (std::size_t size = 1; size <= 9; ++size) {
        BarCsvParser parser("b.csv", {});
        for (std::size_t at = 0; at < text.size(); at += size) {
            ASSERT_TRUE(parser.feed(std::string_view(text).substr(at, size))) << size;
        }
        auto table = parser.finish();
        ASSERT_TRUE(table) << size << ": " << table.error();
        ASSERT_EQ(table->bars.size(), 3u) << size;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(table->bars[i].time_ms, whole->bars[i].time_ms) << size;
            EXPECT_EQ(table->bars[i].open, whole->bars[i].open) << size;
            EXPECT_EQ(table->bars[i].close, whole->bars[i].close) << size;
        }
    }
}

// Prices are read to the very double from_chars gives, whatever their length and form.
TEST(BarCsv, NumbersReadExactlyAsFromCharsReadsThem) {
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    std::vector<std::string> texts = {"0.1",
                                      "0.30000000000000004",
                                      "9007199254740993",
                                      "123456789012345678",
                                      "1.7976931348623157e308",
                                      "5e-324",
                                      "-0.0",
                                      "0.000001",
                                      "43250.10000000"};
    for (int i = 0; i < 20000; ++i) {
        std::string text = std::to_string(next() % 1000000000ULL);
        const std::size_t point = next() % (text.size() + 1);
        if (point > 0 && point < text.size()) text.insert(point, ".");
        texts.push_back(text);
    }
    std::string csv = "time,open,high,low,close,volume\n";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        csv += std::to_string(i) + "," + texts[i] + "," + texts[i] + "," + texts[i] + "," +
               texts[i] + ",1\n";
    }
    auto table = parse_bar_csv(csv, "n.csv", {});
    ASSERT_TRUE(table) << table.error();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        double expected = 0.0;
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(table->bars[i].open),
                  std::bit_cast<std::uint64_t>(expected))
            << texts[i];
    }
}

// What `bars` writes reads back bit for bit.
TEST(BarCsv, WrittenBarsReadBackBitForBit) {
    BarSnapshot snapshot = generate_synthetic_bars(300);
    // Values whose shortest text is not plain: a fraction, a tiny and a huge number, -0.
    snapshot.bars[1].buy = 0.1 + 0.2;
    snapshot.bars[2].sell = 5e-324;
    snapshot.bars[3].volume = 1.7976931348623157e308;
    snapshot.bars[4].buy = -0.0;
    snapshot.bars[5].poc.reset();
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    ASSERT_TRUE(write_bar_csv(memory, snapshot.bars));
    std::fclose(memory);
    const std::string text(data, size);
    std::free(data);
    ASSERT_TRUE(text.starts_with(std::string(kBarCsvHeader) + "\n"));

    auto table = parse_bar_csv(text, "bars.csv", {});
    ASSERT_TRUE(table) << table.error();
    ASSERT_EQ(table->bars.size(), snapshot.bars.size());
    auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
    for (std::size_t i = 0; i < snapshot.bars.size(); ++i) {
        const Bar& a = snapshot.bars[i];
        const Bar& b = table->bars[i];
        EXPECT_EQ(a.time_ms, b.time_ms) << i;
        for (auto [x, y] :
             {std::pair{a.open, b.open}, std::pair{a.high, b.high}, std::pair{a.low, b.low},
              std::pair{a.close, b.close}, std::pair{a.volume, b.volume}, std::pair{a.buy, b.buy},
              std::pair{a.sell, b.sell}}) {
            EXPECT_EQ(bits(x), bits(y)) << i;
        }
        EXPECT_EQ(a.trade_count, b.trade_count) << i;
        EXPECT_EQ(a.buy_trades, b.buy_trades) << i;
        EXPECT_EQ(a.sell_trades, b.sell_trades) << i;
        ASSERT_EQ(a.poc.has_value(), b.poc.has_value()) << i;
        if (a.poc) {
            EXPECT_EQ(bits(*a.poc), bits(*b.poc)) << i;
        }
    }
    // Delta is recomputed from buy and sell, as the generator computes it.
    for (std::size_t i = 6; i < snapshot.bars.size(); ++i) {
        EXPECT_EQ(bits(snapshot.bars[i].delta()), bits(table->bars[i].delta())) << i;
    }
}

// The tick a file's prices describe is their greatest common step, not the finest decimal they
// are written with.
TEST(PriceStep, IsTheGreatestCommonStepOfTheFilesPrices) {
    struct Case {
        const char* name;
        const char* rows;  // open,high,low,close of each bar
        double tick;
    };
    const Case cases[] = {
        {"quarter steps", "4500.25,4500.75,4500,4500.5\n4500.5,4501,4500.25,4500.75\n", 0.25},
        {"cents written with eight decimals",
         "100.20000000,100.30000000,100.10000000,100.21000000\n", 0.01},
        {"prices of 100.20 in tenths", "100.20,100.30,100.10,100.20\n", 0.1},
        {"whole prices", "100,102,98,101\n", 1},
        {"steps of five are still a step of 1 at most", "100,105,95,100\n", 1},
        {"halves of 2.5", "100,102.5,97.5,100\n", 0.5},
        {"negative prices", "-37.5,-30,-40,-32.5\n", 0.5},
    };
    for (const Case& c : cases) {
        std::string text = "time,open,high,low,close,volume\n";
        std::int64_t minute = 0;
        for (std::string_view rows = c.rows; !rows.empty();) {
            const std::size_t end = rows.find('\n');
            text += std::to_string(60 * ++minute) + "," + std::string(rows.substr(0, end)) + ",1\n";
            rows.remove_prefix(end + 1);
        }
        auto table = parse_bar_csv(text, "bars.csv", {});
        ASSERT_TRUE(table) << c.name << ": " << table.error();
        EXPECT_EQ(price_step(table->bars, table->price_decimals), c.tick) << c.name;
    }
}

}  // namespace
}  // namespace quillmar
