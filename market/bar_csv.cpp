/*
 * Turns the bytes of a delimited text file into a table of bars, one line at a time. feed cuts its
 * input at line feeds, keeps an unfinished tail in pending_ and hands whole lines to take_line,
 * which counts, checks and cleans them. The first line that is not blank settles the delimiter and
 * the columns; later lines go through take_row, where split cuts the fields and fill_bar checks
 * them into a bar already at the end of the table. The fields are views into the line or into
 * unquoted_, so they hold only until the next split. finish or finish_rows comes after the last
 * feed: it takes the pending line and moves the table out.
 */
#include "market/bar_csv.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/utf8.h"
#include "market/time_text.h"

namespace quillmar {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kMostPriceDecimals = 8;  // a Decimal's precision
constexpr std::size_t kExcerptBytes = 40;

// The bytes are ORed together and tested once at the end: the top bit of the result is set exactly
// when some byte is 0x80 or above. An empty view counts as ASCII.
bool is_ascii(std::string_view bytes) {
    unsigned char any = 0;
    for (unsigned char c : bytes) any |= c;
    return any < 0x80;
}

// Empty, spaces, or only delimiters (spreadsheets pad their exports with ",,,,," lines).
bool is_blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; });
}

// The field as written, for a message: at most 40 bytes (cut at a character boundary), control
// characters shown as '?', in quotes.
std::string excerpt(std::string_view text) {
    std::string out = "'";
    std::size_t end = std::min(text.size(), kExcerptBytes);
    // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves back to that
    // character's first byte. A three-byte character starting at byte 39 moves the cut from 40 to
    // 39 and is left out whole.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    for (char c : text.substr(0, end)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    if (end < text.size()) out += "...";
    return out + "'";
}

std::string number_text(double value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

// Each power up to 10^22 is exactly a double, which the single division in read_plain_decimal
// relies on; 10^23 is not, so the table ends here.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common case of a bar file, a plain decimal such as "43250.17", read without the general
// parser: a whole number below 2^53 divided by an exact power of ten is the correctly rounded
// double (one IEEE division), so the value is the one from_chars gives. Also counts the
// fractional digits without trailing zeros. False for anything else: the caller falls back.
bool read_plain_decimal(std::string_view text, char point, double& value, int& decimals) {
    const char* at = text.data();
    const char* const end = at + text.size();
    bool negative = false;
    if (at != end && (*at == '-' || *at == '+')) negative = *at++ == '-';
    std::uint64_t mantissa = 0;
    int digits = 0, integer_digits = -1, fraction_zeros = 0;
    for (; at != end; ++at) {
        const char c = *at;
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            // Length of the run of zeros at the end of the text so far, counted across the point:
            // "100.00" reaches 4. The subtraction at the end caps it at the number of fractional
            // digits.
            fraction_zeros = c == '0' ? fraction_zeros + 1 : 0;
            // The nineteenth digit is already added when this test refuses it, and 10^19 - 1 still
            // fits in 64 unsigned bits, so the mantissa cannot wrap. Leading zeros count towards
            // the 18.
            if (++digits > 18) return false;
        } else if (c == point && integer_digits < 0) {
            integer_digits = digits;
        } else {
            return false;
        }
    }
    // Texts without digits, or with nothing before or after the point (".5", "5."), are left to
    // the general parser. The outputs are still untouched on this and every other false return.
    if (digits == 0 || integer_digits == 0 || integer_digits == digits) return false;
    const int fraction = integer_digits < 0 ? 0 : digits - integer_digits;
    if (mantissa > (std::uint64_t{1} << 53) || fraction > 22) return false;
    value = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
    if (negative) value = -value;
    // "43250.170" has 3 fractional digits and 1 trailing zero, which gives 2; "100.00" has 2 and a
    // run of 4, capped to 2, which gives 0.
    decimals = std::max(0, fraction - std::min(fraction, fraction_zeros));
    return true;
}

// The common time of a bar file, a positive epoch count of at most 18 digits, read as
// parse_time_text reads it, without its general parser; none for any other text.
std::optional<std::int64_t> plain_epoch_ms(std::string_view text) {
    // The limit of 18 digits keeps the value below 10^18, so the signed 64-bit sum in the loop
    // cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        // The cast wraps characters below '0' round to large values, so one comparison refuses
        // everything that is not a digit, signs and points included.
        if (static_cast<unsigned char>(c - '0') >= 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return epoch_ms_of_count(value);
}

// A number as CSV files write it: an optional '+', and with `decimal_comma` a ',' for the point.
// Non-finite spellings ("nan", "inf") are read, so that the caller can say what is wrong.
bool read_double(std::string_view text, bool decimal_comma, double& value) {
    int decimals = 0;
    if (read_plain_decimal(text, decimal_comma ? ',' : '.', value, decimals)) return true;
    const char* const start = text.data();
    // from_chars does not accept a leading '+', so one is taken off here. The next test refuses a
    // second sign: "++1" by its front character, "+-1" because the text no longer starts where it
    // did.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (text.front() == '-' && text.data() != start)) {
        return false;
    }
    char buffer[64];
    // from_chars knows only the point, so the commas are replaced in a copy. "1,5" becomes "1.5";
    // "1,234,5" becomes "1.234.5", which is then refused because parsing stops at the second
    // point. A text with both marks is refused at once, while "1.5" without a comma skips this
    // block and is read as it stands.
    if (decimal_comma && text.find(',') != std::string_view::npos) {
        if (text.size() >= sizeof buffer || text.find('.') != std::string_view::npos) return false;
        std::memcpy(buffer, text.data(), text.size());
        std::replace(buffer, buffer + text.size(), ',', '.');
        text = std::string_view(buffer, text.size());
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12abc" fails although its start is a number. A value
    // outside the range of a double, such as "1e999", fails too.
    return error == std::errc() && end == text.data() + text.size();
}

// Whole numbers are read exactly as 64-bit integers first; only a text that fails this goes
// through a double, which could not hold every count above 2^53.
bool read_count(std::string_view text, std::uint64_t& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) return true;
    // Some exports write counts as floats ("12.0").
    double number = 0.0;
    // The range is tested before the cast below, because converting a double outside the target's
    // range is undefined. The form !(number >= 0.0) also catches not-a-number, and trunc refuses
    // fractions such as "12.5".
    if (!read_double(text, false, number) || !(number >= 0.0) || number >= 0x1p64 ||
        std::trunc(number) != number) {
        return false;
    }
    value = static_cast<std::uint64_t>(number);
    return true;
}

// Fractional digits a price is written with, trailing zeros ignored, the exponent counted:
// "0.10" gives 1, "1.5e-5" gives 6, "2500" gives 0.
int price_decimals(std::string_view text) {
    // One plain scan: this runs for every price of the file.
    std::size_t point = std::string_view::npos;
    std::size_t exponent = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Either mark is taken as the point, so the scan needs no knowledge of the file's
        // delimiter. It serves texts that read_double has already accepted.
        if (c == '.' || c == ',') {
            point = i;
        } else if (c == 'e' || c == 'E') {
            exponent = i;
            break;
        }
    }
    int digits = 0;
    if (point != std::string_view::npos) {
        std::size_t end = exponent == std::string_view::npos ? text.size() : exponent;
        while (end > point + 1 && text[end - 1] == '0') --end;
        digits = static_cast<int>(end - point - 1);
    }
    if (exponent != std::string_view::npos) {
        std::string_view power = text.substr(exponent + 1);
        if (!power.empty() && power.front() == '+') power.remove_prefix(1);
        int value = 0;
        auto [end, error] = std::from_chars(power.data(), power.data() + power.size(), value);
        if (error == std::errc() && end == power.data() + power.size()) {
            // A negative exponent adds fractional digits and a positive one removes them: "1.5e-5"
            // gives 1 + 5 = 6, "1.25e1" gives 2 - 1 = 1. "2.5e3" gives -2, which the final clamp
            // raises to 0.
            digits = std::clamp(digits - value, -1000, 1000);
        }
    }
    return std::clamp(digits, 0, kMostPriceDecimals);
}

// The bar vector is large and written once from start to end. On Linux it asks for huge pages,
// so a million bars cost dozens of page faults instead of tens of thousands; elsewhere, or when
// the system declines, nothing changes.
void prefer_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // The start is rounded up and the end down to 2 MiB, so the advice covers only huge pages
    // wholly inside the buffer. A buffer from 3 MiB to 9 MiB is advised from 4 to 8; one that
    // holds no whole page gives an end not above the start and no call is made.
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    // The result is ignored because this is only a hint: the contents of the memory are the same
    // either way.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The comma wins every tie it is part of, including a line with no delimiter at all, and the
// semicolon wins a tie with the tab. Choosing ';' also makes fill_bar read ',' as the decimal
// mark.
char most_used_delimiter(std::string_view line) {
    const auto commas = std::count(line.begin(), line.end(), ',');
    const auto semicolons = std::count(line.begin(), line.end(), ';');
    const auto tabs = std::count(line.begin(), line.end(), '\t');
    if (semicolons > commas && semicolons >= tabs) return ';';
    if (tabs > commas && tabs > semicolons) return '\t';
    return ',';
}

}  // namespace

BarCsvParser::BarCsvParser(std::string source_name, const BarReadOptions& options)
    : name_(std::move(source_name)), options_(options) {}

BarCsvParser::~BarCsvParser() = default;

// Names the line counted last, so line_number_ must be raised before a line's failure is reported.
std::string BarCsvParser::at_line(std::string_view message) const {
    return name_ + ":" + std::to_string(line_number_) + ": " + std::string(message);
}

std::expected<void, std::string> BarCsvParser::feed(std::string_view bytes) {
    std::size_t at = 0;
    // The previous chunk ended inside a line. Its start is joined with this chunk's bytes up to
    // the first line feed, and the rest of the chunk is read in place without copying.
    if (!pending_.empty()) {
        const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
        if (newline == nullptr) {
            pending_.append(bytes);
            if (pending_.size() > kMaxBarLineBytes) {
                // This line never reaches take_line, which does the counting otherwise, so it is
                // counted here for the message to name it.
                ++line_number_;
                return std::unexpected(
                    at_line("the line is longer than 1 MiB; this is not a bar file"));
            }
            return {};
        }
        at = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes.data());
        pending_.append(bytes.substr(0, at));
        ++at;
        // The line moves to a local string so that it stays alive while take_line holds views into
        // it; the clear is needed because a moved-from string has unspecified contents.
        std::string line = std::move(pending_);
        pending_.clear();
        // Passes false because no ASCII check has covered the bytes kept from earlier chunks.
        if (auto taken = take_line(line, false); !taken) return taken;
    }
    // One scan of the rest of the chunk spares each line its own. A single byte outside ASCII
    // turns the shortcut off for the whole chunk, and take_line then checks line by line.
    const bool ascii = is_ascii(bytes.substr(at));
    while (at < bytes.size()) {
        const void* newline = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
        if (newline == nullptr) {
            // The tail is copied because the caller's bytes need not outlive this call.
            pending_.assign(bytes.substr(at));
            if (pending_.size() > kMaxBarLineBytes) {
                ++line_number_;
                return std::unexpected(
                    at_line("the line is longer than 1 MiB; this is not a bar file"));
            }
            break;
        }
        const std::size_t end =
            static_cast<std::size_t>(static_cast<const char*>(newline) - bytes.data());
        if (auto taken = take_line(bytes.substr(at, end - at), ascii); !taken) return taken;
        at = end + 1;
    }
    return {};
}

// Gives a second parser the header's outcome so that it can read rows from elsewhere in the same
// file. Call it after the first line has been taken; otherwise the new parser takes its own first
// line for the header. Bars, line count and pending text are not carried over, so its first bar is
// not compared in time with the last bar here.
std::unique_ptr<BarCsvParser> BarCsvParser::rows_parser() const {
    auto rows = std::make_unique<BarCsvParser>(name_, options_);
    rows->columns_ = columns_;
    rows->table_.kline = table_.kline;
    rows->delimiter_ = delimiter_;
    rows->seen_first_line_ = seen_first_line_;
    // A byte order mark belongs only to the start of a file, so the new parser must not strip one
    // from its first row.
    rows->at_start_ = false;
    return rows;
}

// Takes the last line of a file that does not end with a line feed. After a final line feed
// nothing is pending and nothing happens.
std::expected<void, std::string> BarCsvParser::take_pending_line() {
    if (pending_.empty()) return {};
    std::string line = std::move(pending_);
    pending_.clear();
    return take_line(line, false);
}

// Unlike finish, this accepts a table without bars, since a run of rows may hold only blank lines.
// The table is moved out, so it can be called once.
std::expected<BarTable, std::string> BarCsvParser::finish_rows() {
    if (auto taken = take_pending_line(); !taken) return std::unexpected(taken.error());
    return std::move(table_);
}

std::expected<BarTable, std::string> BarCsvParser::finish() {
    if (auto taken = take_pending_line(); !taken) return std::unexpected(taken.error());
    // Also reached by a file of blank lines only, because take_line returns before it looks for a
    // header in them.
    if (!seen_first_line_) {
        return std::unexpected(name_ +
                               ": the file is empty; a bar file starts with a header row such "
                               "as time,open,high,low,close,volume");
    }
    if (table_.bars.empty()) {
        return std::unexpected(name_ + ": no bars after the header row");
    }
    return std::move(table_);
}

std::expected<void, std::string> BarCsvParser::take_line(std::string_view line,
                                                         bool checked_ascii) {
    // Counted before any check, and for blank lines too, so that messages give the line number an
    // editor shows.
    ++line_number_;
    // The 1 stands for the line feed. Header and blank lines are included, because
    // reserve_from_sample sets this total against the size of the whole input.
    bytes_seen_ += line.size() + 1;
    if (line.size() > kMaxBarLineBytes) {
        return std::unexpected(at_line("the line is longer than 1 MiB; this is not a bar file"));
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!checked_ascii && !is_ascii(line) && !is_valid_utf8(line)) {
        return std::unexpected(at_line("the line is not valid UTF-8; save the file as UTF-8 text"));
    }
    // Only the very first line can carry the mark, even if that line is blank. It must go before
    // the blank test and the header reading, or it would become part of the first column's name.
    if (at_start_) {
        at_start_ = false;
        if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    }
    if (is_blank(line)) return {};
    if (!seen_first_line_) return take_first_line(line);
    return take_row(line);
}

std::expected<void, std::string> BarCsvParser::take_first_line(std::string_view line) {
    // The delimiter must be known before split, which cuts on it, and it stays fixed for all later
    // rows.
    delimiter_ = most_used_delimiter(line);
    split(line);
    seen_first_line_ = true;
    // A first field that reads as a time means the file has no header. Such a line is accepted
    // only with the kline column count, and it then goes through take_row, since it is itself the
    // first bar.
    if (parse_time_text(fields_.front())) {
        if (fields_.size() != kKlineColumnCount) {
            return std::unexpected(at_line(
                "the first line is data, not a header; name the columns in a first line (time, "
                "open, high, low, close, volume), or give the 12-column exchange kline layout"));
        }
        columns_ = kline_columns();
        table_.kline = true;
        return take_row(line);
    }
    auto columns = columns_from_header(fields_);
    if (!columns) return std::unexpected(at_line(columns.error()));
    columns_ = *columns;
    return {};
}

void BarCsvParser::split(std::string_view line) {
    fields_.clear();
    // In a tab-separated file a tab ends a field, so only spaces are trimmed there.
    const bool trim_tabs = delimiter_ != '\t';
    auto trimmed = [trim_tabs](std::string_view field) {
        auto space = [trim_tabs](char c) { return c == ' ' || (trim_tabs && c == '\t'); };
        while (!field.empty() && space(field.front())) field.remove_prefix(1);
        while (!field.empty() && space(field.back())) field.remove_suffix(1);
        return field;
    };
    if (std::memchr(line.data(), '"', line.size()) == nullptr) {
        // Fields are short: a plain scan beats a library call per field.
        const char* start = line.data();
        const char* const end = start + line.size();
        for (const char* at = start; at != end; ++at) {
            if (*at == delimiter_) {
                fields_.push_back(
                    trimmed(std::string_view(start, static_cast<std::size_t>(at - start))));
                start = at + 1;
            }
        }
        // The text after the last delimiter is a field even when empty, so "a,b," gives three
        // fields and an empty line would give one.
        fields_.push_back(trimmed(std::string_view(start, static_cast<std::size_t>(end - start))));
        return;
    }
    // Quoted fields: their text (with "" read as ") goes to one buffer sized for the whole line,
    // so the views into it stay valid.
    unquoted_.clear();
    unquoted_.reserve(line.size());
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && line[at] == ' ') ++at;
        // Only a quote at the start of a field, after spaces, opens a quoted field; one further in
        // is kept as an ordinary character.
        if (at < line.size() && line[at] == '"') {
            const std::size_t begin = unquoted_.size();
            ++at;
            while (at < line.size()) {
                if (line[at] == '"') {
                    // The field "say ""hi""" is read as say "hi". Delimiters between the quotes
                    // are copied as text, and a quote left open runs to the end of the line, since
                    // feed has already cut the input at the line feed.
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        unquoted_ += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                unquoted_ += line[at++];
            }
            fields_.push_back(std::string_view(unquoted_).substr(begin));
            while (at < line.size() && line[at] != delimiter_) ++at;  // text after the quote
        } else {
            // Without a further delimiter find gives npos, which min turns into the end of the
            // line.
            const std::size_t end = std::min(line.find(delimiter_, at), line.size());
            fields_.push_back(trimmed(line.substr(at, end - at)));
            at = end;
        }
        if (at >= line.size()) return;
        ++at;  // the delimiter
    }
}

// Sizes the vector once from the rate of bars per byte seen so far, to avoid repeated growth and
// copying. With 1024 bars in 51,200 bytes the rate is 0.02; an expected 50,000,000 bytes then
// gives 1,000,000 bars, and with 2% and 64 to spare 1,020,064. Without an expected size nothing is
// reserved.
void BarCsvParser::reserve_from_sample() {
    if (expected_bytes_ == 0 || bytes_seen_ == 0) return;
    const double rows_per_byte =
        static_cast<double>(table_.bars.size()) / static_cast<double>(bytes_seen_);
    const double estimate = static_cast<double>(expected_bytes_) * rows_per_byte * 1.02 + 64.0;
    table_.bars.reserve(
        static_cast<std::size_t>(std::min(estimate, static_cast<double>(kMaxBarsPerFile))));
    // Must follow the reserve, which may move the bars to a new buffer.
    prefer_huge_pages(table_.bars.data(), table_.bars.capacity() * sizeof(Bar));
}

std::expected<void, std::string> BarCsvParser::take_row(std::string_view line) {
    split(line);
    const std::size_t count = fields_.size();
    // A trailing delimiter on data lines alone is harmless.
    if (count != columns_.count && !(count == columns_.count + 1 && fields_.back().empty())) {
        return std::unexpected(
            at_line("the line has " + std::to_string(count) + " fields where the " +
                    (columns_.kline ? std::string("kline layout") : std::string("header")) +
                    " has " + std::to_string(columns_.count)));
    }
    if (table_.bars.size() >= kMaxBarsPerFile) {
        return std::unexpected(
            at_line("more than " + std::to_string(kMaxBarsPerFile) + " bars; split the file"));
    }
    // The bar is built in place; a line that fails takes it out again.
    Bar& bar = table_.bars.emplace_back();
    // While fill_bar runs, the unfinished bar is already the table's last element; its check of
    // the time order counts on that.
    auto built = fill_bar(bar);
    if (!built) {
        table_.bars.pop_back();
        return built;
    }
    // Runs after fill_bar is done with the bar, because the reserve may move the bars and leave
    // the reference dangling.
    if (table_.bars.size() == 1024) reserve_from_sample();
    return {};
}

std::expected<void, std::string> BarCsvParser::fill_bar(Bar& bar) {
    // With ';' between the fields a ',' is free to be the decimal mark.
    const bool decimal_comma = delimiter_ == ';';
    // The column is dereferenced without a test, so optional fields must be checked in columns_
    // before this is called.
    auto field = [this](BarField which) { return fields_[*columns_[which]]; };
    auto fail = [this](const std::string& message) { return std::unexpected(at_line(message)); };

    // Time: one column, or a date and a clock time side by side.
    std::string_view time_text = field(BarField::Time);
    char joined[96];
    if (columns_[BarField::ClockTime]) {
        const std::string_view clock = field(BarField::ClockTime);
        if (time_text.size() + clock.size() + 1 <= sizeof joined) {
            // "2024-01-31" and "09:30" become "2024-01-31T09:30", 10 + 1 + 5 = 16 bytes.
            std::memcpy(joined, time_text.data(), time_text.size());
            joined[time_text.size()] = 'T';
            std::memcpy(joined + time_text.size() + 1, clock.data(), clock.size());
            time_text = std::string_view(joined, time_text.size() + clock.size() + 1);
        }
    }
    // Plain counts take the short way; other forms go to the general parser, and only there does
    // the time zone option come in.
    std::optional<std::int64_t> time_ms = plain_epoch_ms(time_text);
    if (!time_ms) {
        auto parsed_time = parse_time_text(time_text);
        if (parsed_time) time_ms = epoch_ms_of(*parsed_time, options_.time_zone);
    }
    if (!time_ms) {
        return fail("time " + excerpt(time_text) +
                    " is not a time; write epoch seconds or milliseconds, or ISO 8601 such as "
                    "2024-01-31T09:30:00Z");
    }
    bar.time_ms = *time_ms;

    auto price = [&](BarField which, double& out) -> std::expected<void, std::string> {
        const std::string_view text = field(which);
        int decimals = 0;
        if (read_plain_decimal(text, decimal_comma ? ',' : '.', out, decimals)) {
            // The table keeps the largest number of decimals found in any price: 1.25 and then 1.5
            // leave it at 2. The point of control is read through here too and counts as well.
            table_.price_decimals =
                std::max(table_.price_decimals, std::min(decimals, kMostPriceDecimals));
            return {};
        }
        if (!read_double(text, decimal_comma, out) || !std::isfinite(out)) {
            const std::string name(bar_field_name(which));
            if (text.empty()) return fail(name + " is empty");
            // Read a second time only to choose the message: "abc" is not a number, while "nan" is
            // one but not finite.
            if (!read_double(text, decimal_comma, out)) {
                return fail(name + " " + excerpt(text) + " is not a number");
            }
            return fail(name + " " + excerpt(text) + " is not a finite price");
        }
        // Once the maximum is reached no price can raise it, so the scan of the text is skipped.
        if (table_.price_decimals < kMostPriceDecimals) {
            table_.price_decimals = std::max(table_.price_decimals, price_decimals(text));
        }
        return {};
    };
    auto quantity = [&](BarField which, double& out) -> std::expected<void, std::string> {
        const std::string_view text = field(which);
        if (!read_double(text, decimal_comma, out) || !std::isfinite(out) || out < 0.0) {
            const std::string name(bar_field_name(which));
            if (text.empty()) return fail(name + " is empty");
            if (!read_double(text, decimal_comma, out) || !std::isfinite(out)) {
                return fail(name + " " + excerpt(text) + " is not a finite number");
            }
            return fail(name + " " + excerpt(text) + " is negative");
        }
        return {};
    };
    auto count_of = [&](BarField which, std::uint64_t& out) -> std::expected<void, std::string> {
        const std::string_view text = field(which);
        // An empty count is allowed, unlike an empty price or volume, and leaves the bar's count
        // as it was.
        if (text.empty()) return {};
        if (!read_count(text, out)) {
            return fail(std::string(bar_field_name(which)) + " " + excerpt(text) +
                        " is not a whole number of trades");
        }
        return {};
    };

    const std::pair<BarField, double*> prices[] = {{BarField::Open, &bar.open},
                                                   {BarField::High, &bar.high},
                                                   {BarField::Low, &bar.low},
                                                   {BarField::Close, &bar.close}};
    for (auto [which, out] : prices) {
        if (auto read = price(which, *out); !read) return read;
    }
    if (auto read = quantity(BarField::Volume, bar.volume); !read) return read;
    if (columns_[BarField::Buy]) {
        if (auto read = quantity(BarField::Buy, bar.buy); !read) return read;
    }
    if (columns_[BarField::Sell]) {
        if (auto read = quantity(BarField::Sell, bar.sell); !read) return read;
    } else if (columns_[BarField::Buy]) {
        // With only a buy column the rest of the volume is the sell side: volume 10 and buy 4 give
        // 6. Buy 12 would give -2 and is refused. When both columns exist, both are taken as
        // written.
        bar.sell = bar.volume - bar.buy;
        if (bar.sell < 0.0) {
            return fail("buy " + number_text(bar.buy) + " is above the volume " +
                        number_text(bar.volume));
        }
    }
    // The two sides take precedence: if either column exists, the total is their sum and a column
    // of total trades is not read.
    if (columns_[BarField::BuyTrades] || columns_[BarField::SellTrades]) {
        if (columns_[BarField::BuyTrades]) {
            if (auto read = count_of(BarField::BuyTrades, bar.buy_trades); !read) return read;
        }
        if (columns_[BarField::SellTrades]) {
            if (auto read = count_of(BarField::SellTrades, bar.sell_trades); !read) return read;
        }
        if (__builtin_add_overflow(bar.buy_trades, bar.sell_trades, &bar.trade_count)) {
            // On overflow the builtin has stored the wrapped sum, so it is replaced by the largest
            // count.
            bar.trade_count = UINT64_MAX;
        }
    } else if (columns_[BarField::Trades]) {
        if (auto read = count_of(BarField::Trades, bar.trade_count); !read) return read;
    }
    if (columns_[BarField::Poc] && !field(BarField::Poc).empty()) {
        double poc = 0.0;
        if (auto read = price(BarField::Poc, poc); !read) return read;
        bar.poc = poc;
    }

    // Every price is finite by now, so these comparisons are not upset by not-a-number. Equal high
    // and low pass: that is a bar whose price did not move.
    if (bar.high < bar.low) {
        return fail("high " + number_text(bar.high) + " is below low " + number_text(bar.low) +
                    "; each bar needs low <= open, close <= high");
    }
    const std::pair<BarField, double> ends[] = {{BarField::Open, bar.open},
                                                {BarField::Close, bar.close}};
    for (auto [which, value] : ends) {
        if (value < bar.low || value > bar.high) {
            return fail(std::string(bar_field_name(which)) + " " + number_text(value) +
                        " lies outside [low " + number_text(bar.low) + ", high " +
                        number_text(bar.high) + "]; each bar needs low <= open, close <= high");
        }
    }
    // The current bar is the last element, so the previous one is at size - 2; the first bar has
    // nothing to compare with. Times must strictly increase.
    if (table_.bars.size() > 1) {
        const std::int64_t previous = table_.bars[table_.bars.size() - 2].time_ms;
        if (bar.time_ms == previous) {
            return fail("time " + format_utc_time(bar.time_ms) +
                        " repeats the previous bar's time; remove the duplicate bar");
        }
        if (bar.time_ms < previous) {
            return fail("time " + format_utc_time(bar.time_ms) +
                        " is before the previous bar's time " + format_utc_time(previous) +
                        "; sort the file by time");
        }
    }
    return {};
}

// For a text held whole in memory: a single feed, then finish, which also takes a last line
// without a line feed. The first failure ends the reading and no partial table is returned.
std::expected<BarTable, std::string> parse_bar_csv(std::string_view text,
                                                   std::string_view source_name,
                                                   const BarReadOptions& options) {
    BarCsvParser parser{std::string(source_name), options};
    if (auto fed = parser.feed(text); !fed) return std::unexpected(fed.error());
    return parser.finish();
}

}  // namespace quillmar
