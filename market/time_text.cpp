#include "market/time_text.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace quillmar {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int32_t kLargestOffsetSeconds = 23 * 3600 + 59 * 60;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly `count` digits at `at`, advancing past them.
bool read_digits(std::string_view text, std::size_t& at, std::size_t count, std::uint32_t& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    at += count;
    return true;
}

std::optional<std::int64_t> epoch_from_integer(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return epoch_ms_of_count(value);
}

}  // namespace

std::int64_t epoch_ms_of_count(std::int64_t value) {
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : std::uint64_t(value);
    if (magnitude < kEpochSecondsBelow) return value * 1000;
    if (magnitude < kEpochMillisecondsBelow) return value;
    if (magnitude < kEpochMicrosecondsBelow) return floor_div(value, 1000);
    return floor_div(value, 1000000);
}

namespace {

// "Z", "+HH", "+HHMM" or "+HH:MM" (or with '-') from `at` to the end of the text.
std::optional<std::int32_t> read_offset(std::string_view text, std::size_t at) {
    const char sign = text[at++];
    if (sign == 'Z' || sign == 'z') {
        if (at != text.size()) return std::nullopt;
        return 0;
    }
    if (sign != '+' && sign != '-') return std::nullopt;
    std::uint32_t hours = 0, minutes = 0;
    if (!read_digits(text, at, 2, hours)) return std::nullopt;
    if (at < text.size()) {
        if (text[at] == ':') ++at;
        if (!read_digits(text, at, 2, minutes)) return std::nullopt;
    }
    if (at != text.size() || hours > 23 || minutes > 59) return std::nullopt;
    const auto seconds = static_cast<std::int32_t>(hours * 3600 + minutes * 60);
    return sign == '-' ? -seconds : seconds;
}

std::optional<TimeText> parse_civil(std::string_view text) {
    TimeText time;
    std::size_t at = 0;
    std::uint32_t year = 0;
    if (!read_digits(text, at, 4, year)) return std::nullopt;
    time.year = static_cast<std::int32_t>(year);
    if (at >= text.size() || text[at++] != '-' || !read_digits(text, at, 2, time.month) ||
        at >= text.size() || text[at++] != '-' || !read_digits(text, at, 2, time.day)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{
        std::chrono::year{time.year}, std::chrono::month{time.month}, std::chrono::day{time.day}};
    if (!date.ok()) return std::nullopt;
    if (at == text.size()) return time;

    const char separator = text[at++];
    if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
    if (!read_digits(text, at, 2, time.hour) || at >= text.size() || text[at++] != ':' ||
        !read_digits(text, at, 2, time.minute)) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == ':') {
        ++at;
        if (!read_digits(text, at, 2, time.second)) return std::nullopt;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            ++at;
            // Milliseconds from the first three digits; finer digits are dropped.
            std::size_t digits = 0;
            std::uint32_t scale = 100;
            while (at < text.size() && is_digit(text[at])) {
                if (digits < 3)
                    time.millisecond += static_cast<std::uint32_t>(text[at] - '0') * scale;
                scale /= 10;
                ++digits;
                ++at;
            }
            if (digits == 0) return std::nullopt;
        }
    }
    if (time.hour > 23 || time.minute > 59 || time.second > 59) return std::nullopt;
    if (at < text.size()) {
        time.offset_seconds = read_offset(text, at);
        if (!time.offset_seconds) return std::nullopt;
    }
    return time;
}

std::optional<std::int64_t> local_epoch_seconds(const TimeText& time) {
    std::tm civil{};
    civil.tm_year = time.year - 1900;
    civil.tm_mon = static_cast<int>(time.month) - 1;
    civil.tm_mday = static_cast<int>(time.day);
    civil.tm_hour = static_cast<int>(time.hour);
    civil.tm_min = static_cast<int>(time.minute);
    civil.tm_sec = static_cast<int>(time.second);
    civil.tm_isdst = -1;  // the C library decides whether summer time is in force
    errno = 0;
    const std::time_t seconds = std::mktime(&civil);
    if (seconds == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

}  // namespace

std::optional<TimeText> parse_time_text(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // A date has a '-' after four digits; anything else that starts like a number is an epoch.
    const bool civil = text.size() >= 5 && text[4] == '-' && is_digit(text[0]);
    if (civil) return parse_civil(text);
    auto epoch = epoch_from_integer(text);
    if (!epoch) return std::nullopt;
    TimeText time;
    time.is_epoch = true;
    time.epoch_ms = *epoch;
    return time;
}

std::optional<std::int64_t> epoch_ms_of(const TimeText& time, const SnapshotTimeZone& zone) {
    if (time.is_epoch) return time.epoch_ms;
    const std::int64_t time_of_day_ms =
        ((std::int64_t{time.hour} * 60 + time.minute) * 60 + time.second) * 1000 + time.millisecond;
    if (!time.offset_seconds && zone.kind == SnapshotTimeZone::Kind::Local) {
        auto seconds = local_epoch_seconds(time);
        if (!seconds) return std::nullopt;
        return *seconds * 1000 + time.millisecond;
    }
    const std::chrono::sys_days day{std::chrono::year_month_day{
        std::chrono::year{time.year}, std::chrono::month{time.month}, std::chrono::day{time.day}}};
    std::int32_t offset = time.offset_seconds.value_or(0);
    if (!time.offset_seconds && zone.kind == SnapshotTimeZone::Kind::Fixed) {
        offset = zone.offset_seconds;
    }
    // Years 0..9999 and offsets within a day keep this far inside the 64-bit range.
    return std::int64_t{day.time_since_epoch().count()} * kMsPerDay + time_of_day_ms -
           std::int64_t{offset} * 1000;
}

std::optional<std::int64_t> parse_time_ms(std::string_view text, const SnapshotTimeZone& zone) {
    auto time = parse_time_text(text);
    if (!time) return std::nullopt;
    return epoch_ms_of(*time, zone);
}

std::optional<SnapshotTimeZone> parse_time_zone(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "utc") return SnapshotTimeZone{SnapshotTimeZone::Kind::Utc, 0};
    if (lower == "local") return SnapshotTimeZone{SnapshotTimeZone::Kind::Local, 0};
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    auto offset = read_offset(text, 0);
    if (!offset || *offset > kLargestOffsetSeconds || *offset < -kLargestOffsetSeconds) {
        return std::nullopt;
    }
    return SnapshotTimeZone{SnapshotTimeZone::Kind::Fixed, *offset};
}

std::optional<std::uint64_t> parse_duration_ms(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    if (digits == 0) return std::nullopt;
    std::uint64_t count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + digits, count);
    if (error != std::errc() || end != text.data() + digits) return std::nullopt;
    const std::string_view unit = text.substr(digits);
    std::uint64_t unit_ms = 0;
    if (unit.empty() || unit == "ms") {
        unit_ms = 1;
    } else if (unit == "s") {
        unit_ms = 1000;
    } else if (unit == "m") {
        unit_ms = 60000;
    } else if (unit == "h") {
        unit_ms = 3600000;
    } else if (unit == "d") {
        unit_ms = 86400000;
    } else if (unit == "w") {
        unit_ms = 7 * 86400000ULL;
    } else {
        return std::nullopt;
    }
    std::uint64_t ms = 0;
    if (__builtin_mul_overflow(count, unit_ms, &ms) || ms == 0) return std::nullopt;
    return ms;
}

std::string format_utc_time(std::int64_t time_ms) {
    const std::int64_t day = floor_div(time_ms, kMsPerDay);
    // Past the years the calendar writes in four digits the plain count is clearer.
    constexpr std::int64_t kLastDay = 2932896;  // 9999-12-31
    if (day < -719528 || day > kLastDay) return std::to_string(time_ms) + " ms";
    const std::int64_t in_day = time_ms - day * kMsPerDay;
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<std::int32_t>(day)}}};
    const auto hour = in_day / 3600000, minute = in_day / 60000 % 60, second = in_day / 1000 % 60,
               millisecond = in_day % 1000;
    char text[64];
    int length =
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int{date.year()},
                      unsigned{date.month()}, unsigned{date.day()}, static_cast<long long>(hour),
                      static_cast<long long>(minute), static_cast<long long>(second));
    if (millisecond != 0) {
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                ".%03lld", static_cast<long long>(millisecond));
    }
    return std::string(text, static_cast<std::size_t>(length)) + "Z";
}

}  // namespace quillmar
