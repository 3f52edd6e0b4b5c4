// Times and durations as bar files and the command line write them. A time is an integer epoch
// time in seconds, milliseconds, microseconds or nanoseconds, told apart by magnitude, or an ISO
// 8601 date or date-time with an optional `Z` or offset; a date-time without an offset is a civil
// time in a SnapshotTimeZone. Everything here is a pure function of its text and zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "market/bar_snapshot.h"

namespace quillmar {

// Epoch magnitudes: below 10^11 seconds, below 10^14 milliseconds, below 10^17 microseconds,
// nanoseconds above. So seconds reach the year 5138 and milliseconds start in March 1973.
inline constexpr std::uint64_t kEpochSecondsBelow = 100000000000ULL;
inline constexpr std::uint64_t kEpochMillisecondsBelow = 100000000000000ULL;
inline constexpr std::uint64_t kEpochMicrosecondsBelow = 100000000000000000ULL;

// Milliseconds of an epoch count in the unit its magnitude tells (finer units floored).
std::int64_t epoch_ms_of_count(std::int64_t value);

// A time read from text and not yet placed in a zone.
struct TimeText {
    bool is_epoch = false;
    std::int64_t epoch_ms = 0;  // is_epoch: already in milliseconds (finer units floored)
    // Otherwise the civil fields; the offset east of UTC when the text named one.
    std::int32_t year = 1970;
    std::uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    std::optional<std::int32_t> offset_seconds;
};

// Reads "1700000000000", "-86400", "2024-01-31", "2024-01-31T09:30", "2024-01-31 09:30:15.250Z",
// "2024-01-31T09:30:00+05:30" (also "+0530" and "+05"). None when the text is none of these or
// names a date that does not exist.
std::optional<TimeText> parse_time_text(std::string_view text);

// Milliseconds since the Unix epoch: an epoch time as it is, a civil time at its own offset or,
// without one, in `zone` (Local: the machine's zone, as the C library resolves it). None when the
// result lies outside the 64-bit range or the local time cannot be resolved.
std::optional<std::int64_t> epoch_ms_of(const TimeText& time, const SnapshotTimeZone& zone);

// The two steps at once.
std::optional<std::int64_t> parse_time_ms(std::string_view text, const SnapshotTimeZone& zone);

// "utc", "local" (any case) or an offset east of UTC "+HH:MM", "-HH:MM", "+HHMM", "+HH" within
// ±23:59. "+00:00" is a fixed offset of zero, not "utc": the zone's text enters the fingerprint.
std::optional<SnapshotTimeZone> parse_time_zone(std::string_view text);

// A bar length: plain milliseconds ("60000") or a count with a unit: "ms", "s", "m", "h", "d",
// "w" ("1m", "5m", "4h", "1d"). None for zero, overflow and any other text.
std::optional<std::uint64_t> parse_duration_ms(std::string_view text);

// "2024-01-31T09:30:00Z", with ".250" before the Z when the milliseconds are not zero.
std::string format_utc_time(std::int64_t time_ms);

}  // namespace quillmar
