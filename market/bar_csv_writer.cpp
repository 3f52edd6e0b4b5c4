/*
 * Builds CSV text in one string buffer and hands it to the stream in chunks of roughly 64 KiB.
 * Numbers go through std::to_chars, which ignores the locale, so no decimal comma can slip in. A
 * failed write doesn't stop the loop; it only turns the final result false.
 */
#include "market/bar_csv_writer.h"

#include <charconv>
#include <cmath>
#include <string>

namespace quillmar {
namespace {

constexpr std::size_t kFlushBytes = 1U << 16;

// The shortest digits that read back to the same double, positional where that stays short (a
// price of 100000 is "100000", not "1e+05"), scientific for the very large and very small.
void append(std::string& out, double value) {
    char text[40];
    const double magnitude = std::fabs(value);
    // The limits keep fixed notation inside the 40 characters of text: 1e300 would need 301. NaN
    // fails both tests and takes the general form.
    const bool positional = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
    const auto end =
        positional ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr
                   : std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

}  // namespace

bool write_bar_csv(std::FILE* out, std::span<const Bar> bars) {
    std::string buffer(kBarCsvHeader);
    buffer += '\n';
    bool ok = true;
    for (const Bar& bar : bars) {
        append_integer(buffer, bar.time_ms);
        for (double value :
             {bar.open, bar.high, bar.low, bar.close, bar.volume, bar.buy, bar.sell}) {
            buffer += ',';
            append(buffer, value);
        }
        buffer += ',';
        append_integer(buffer, bar.buy_trades);
        buffer += ',';
        append_integer(buffer, bar.sell_trades);
        buffer += ',';
        if (bar.poc) append(buffer, *bar.poc);
        buffer += '\n';
        if (buffer.size() >= kFlushBytes) {
            // The write stands left of && so that later chunks are still attempted after a
            // failure, while ok stays false.
            ok = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size() && ok;
            buffer.clear();
        }
    }
    ok = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size() && ok;
    // Flushing brings out errors that stdio buffering had held back.
    return std::fflush(out) == 0 && ok;
}

}  // namespace quillmar
