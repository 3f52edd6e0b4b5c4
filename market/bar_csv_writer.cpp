#include "market/bar_csv_writer.h"

#include <charconv>
#include <string>

namespace quillmar {
namespace {

constexpr std::size_t kFlushBytes = 1U << 16;

void append(std::string& out, double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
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
            ok = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size() && ok;
            buffer.clear();
        }
    }
    ok = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size() && ok;
    return std::fflush(out) == 0 && ok;
}

}  // namespace quillmar
