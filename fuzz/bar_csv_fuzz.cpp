// The bar-file reader of `backtest --bars`: the input is the file's text.
//
// Checked: the text read whole and read in three pieces gives the same bars or the same message,
// and read in parts on threads the same bars or nothing;
// an accepted file's bars pass the engine's checks of a back-test over all of them (the spec the
// command builds); a refused file's message names the file and the line, the empty file and the
// header without bars aside, which concern the whole file.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "backtest/settings/backtest_spec.h"
#include "fuzz_support.h"
#include "market/bar_csv.h"
#include "market/parallel_bar_reader.h"

namespace {

using namespace quillmar::fuzz;
using namespace quillmar;

constexpr std::string_view kName = "bars.csv";

bool same_double(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_bar(const Bar& a, const Bar& b) {
    return a.time_ms == b.time_ms && same_double(a.open, b.open) && same_double(a.high, b.high) &&
           same_double(a.low, b.low) && same_double(a.close, b.close) &&
           same_double(a.volume, b.volume) && same_double(a.buy, b.buy) &&
           same_double(a.sell, b.sell) && same_double(a.delta(), b.delta()) &&
           a.trade_count == b.trade_count && a.buy_trades == b.buy_trades &&
           a.sell_trades == b.sell_trades && a.poc.has_value() == b.poc.has_value() &&
           (!a.poc || same_double(*a.poc, *b.poc));
}

bool same_result(const std::expected<BarTable, std::string>& a,
                 const std::expected<BarTable, std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return a.error() == b.error();
    if (a->price_decimals != b->price_decimals || a->kline != b->kline ||
        a->bars.size() != b->bars.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a->bars.size(); ++i) {
        if (!same_bar(a->bars[i], b->bars[i])) return false;
    }
    return true;
}

std::expected<BarTable, std::string> read_in_pieces(std::string_view text) {
    BarCsvParser parser{std::string(kName), BarReadOptions{}};
    const std::size_t first = text.size() / 3, second = text.size() - text.size() / 4;
    for (std::string_view piece :
         {text.substr(0, first), text.substr(first, second - first), text.substr(second)}) {
        if (auto fed = parser.feed(piece); !fed) return std::unexpected(fed.error());
    }
    return parser.finish();
}

// "bars.csv:LINE: ..." with LINE a positive number.
bool names_a_line(std::string_view message) {
    if (!message.starts_with(std::string(kName) + ":")) return false;
    message.remove_prefix(kName.size() + 1);
    const std::size_t digits = message.find_first_not_of("0123456789");
    return digits != 0 && digits != std::string_view::npos && message[0] != '0' &&
           message.substr(digits).starts_with(": ");
}

void check_refusal(const std::string& message) {
    if (message == std::string(kName) +
                       ": the file is empty; a bar file starts with a header row such as "
                       "time,open,high,low,close,volume" ||
        message == std::string(kName) + ": no bars after the header row") {
        return;
    }
    require(names_a_line(message));
}

void check_bars(const BarTable& table) {
    require(!table.bars.empty());
    require(table.price_decimals >= 0 && table.price_decimals <= 8);
    for (std::size_t i = 0; i < table.bars.size(); ++i) {
        const Bar& bar = table.bars[i];
        for (double value : {bar.open, bar.high, bar.low, bar.close, bar.volume})
            require(std::isfinite(value));
        require(bar.low <= bar.open && bar.open <= bar.high);
        require(bar.low <= bar.close && bar.close <= bar.high);
        require(bar.volume >= 0 && bar.buy >= 0 && bar.sell >= 0);
        if (i > 0) require(table.bars[i - 1].time_ms < bar.time_ms);
    }
}

// The snapshot `backtest` makes of the table (its timeframe the smallest gap, its tick the
// prices' own) and the spec over every bar: the engine must accept them.
void check_engine_accepts(BarTable table) {
    BarSnapshot snapshot;
    snapshot.symbol = "bars";
    snapshot.timeframe_ms = 60'000;  // a single bar's, named by --timeframe
    std::optional<std::uint64_t> smallest;
    for (std::size_t i = 1; i < table.bars.size(); ++i) {
        std::int64_t gap = 0;
        if (__builtin_sub_overflow(table.bars[i].time_ms, table.bars[i - 1].time_ms, &gap))
            gap = std::numeric_limits<std::int64_t>::max();
        if (!smallest || std::uint64_t(gap) < *smallest) smallest = gap;
    }
    if (smallest) snapshot.timeframe_ms = *smallest;
    snapshot.tick_size = std::pow(10.0, -table.price_decimals);
    snapshot.bars = std::move(table.bars);
    const BacktestSpec spec = cli_backtest_spec("fuzz", "Fuzz", "", snapshot);
    require(validate_backtest(spec, "", snapshot).has_value());
}

// The text read in parts from a file in memory gives the whole text's bars, or leaves the text
// to the stream; it never accepts what the stream refuses.
void check_parts(std::string_view text, const std::expected<BarTable, std::string>& whole) {
    const int fd = ::memfd_create("bars", MFD_CLOEXEC);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        auto read = read_bars_in_parts(fd, text.size(), std::string(kName), {}, 3);
        if (read) {
            require(whole.has_value());
            require(same_result(std::expected<BarTable, std::string>(std::move(*read)), whole));
        }
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto whole = parse_bar_csv(text, kName, BarReadOptions{});
    require(same_result(whole, read_in_pieces(text)));
    check_parts(text, whole);
    if (!whole) {
        check_refusal(whole.error());
        return 0;
    }
    check_bars(*whole);
    check_engine_accepts(std::move(*whole));
    return 0;
}
