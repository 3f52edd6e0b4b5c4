#include "market/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quillmar {
namespace {

using Kind = SnapshotTimeZone::Kind;
const SnapshotTimeZone kUtc{Kind::Utc, 0};

TEST(TimeText, ReadsEpochTimesByMagnitudeAndIso8601) {
    const SnapshotTimeZone plus_two{Kind::Fixed, 7200};
    struct Case {
        const char* text;
        SnapshotTimeZone zone;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"1700000000", kUtc, 1700000000000},           // seconds
        {"1700000000000", kUtc, 1700000000000},        // milliseconds
        {"1700000000000000", kUtc, 1700000000000},     // microseconds
        {"1700000000123456", kUtc, 1700000000123},     // finer than a millisecond: floored
        {"1700000000000000000", kUtc, 1700000000000},  // nanoseconds
        {"99999999999", kUtc, 99999999999000},         // the largest seconds
        {"100000000000", kUtc, 100000000000},          // the smallest milliseconds
        {"+1700000000", kUtc, 1700000000000},
        {"-86400", kUtc, -86400000},
        {"0", kUtc, 0},
        {"2024-01-31", kUtc, 1706659200000},
        {"2024-01-31", plus_two, 1706659200000 - 7200000},  // midnight in the zone
        {"2024-01-31T09:30", kUtc, 1706693400000},
        {"2024-01-31 09:30:15", kUtc, 1706693415000},
        {"2024-01-31T09:30:15.25Z", kUtc, 1706693415250},
        {"2024-01-31T09:30:15.123999Z", kUtc, 1706693415123},
        {"2024-01-31T09:30:00Z", plus_two, 1706693400000},  // an offset in the text wins
        {"2024-01-31T09:30:00+05:30", kUtc, 1706693400000 - 19800000},
        {"2024-01-31T09:30:00-0100", kUtc, 1706693400000 + 3600000},
        {"2024-01-31T09:30:00+05", kUtc, 1706693400000 - 18000000},
        {"2024-02-29", kUtc, 1709164800000},
        {"2023-02-29", kUtc, std::nullopt},  // no such day
        {"2024-13-01", kUtc, std::nullopt},
        {"2024-01-31T24:00", kUtc, std::nullopt},
        {"2024-01-31T09:60", kUtc, std::nullopt},
        {"2024-01-31T09:30:00+24:00", kUtc, std::nullopt},
        {"2024-01-31T09:30:00 Z", kUtc, std::nullopt},
        {"2024/01/31", kUtc, std::nullopt},
        {"31.01.2024", kUtc, std::nullopt},
        {"1700000000.5", kUtc, std::nullopt},
        {"", kUtc, std::nullopt},
        {"abc", kUtc, std::nullopt},
        {"99999999999999999999", kUtc, std::nullopt},  // past 64 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_time_ms(c.text, c.zone), c.ms) << c.text;
    }
}

TEST(TimeText, LocalZoneUsesTheMachinesRules) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    // A POSIX rule, so the test needs no time-zone database.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const SnapshotTimeZone local{Kind::Local, 0};
    EXPECT_EQ(parse_time_ms("2024-01-31T09:30", local), 1706693400000 - 3600000);  // winter
    EXPECT_EQ(parse_time_ms("2024-07-31T09:30", local), 1722418200000 - 7200000);  // summer
    EXPECT_EQ(parse_time_ms("2024-07-31T09:30Z", local), 1722418200000);
    EXPECT_EQ(parse_time_ms("1722418200", local), 1722418200000);
    if (saved) {
        ::setenv("TZ", previous.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(TimeText, ZonesDurationsAndUtcText) {
    EXPECT_EQ(parse_time_zone("utc")->kind, Kind::Utc);
    EXPECT_EQ(parse_time_zone("UTC")->kind, Kind::Utc);
    EXPECT_EQ(parse_time_zone("local")->kind, Kind::Local);
    EXPECT_EQ(parse_time_zone("+05:30")->offset_seconds, 19800);
    EXPECT_EQ(parse_time_zone("-0800")->offset_seconds, -28800);
    EXPECT_EQ(parse_time_zone("+00:00")->kind, Kind::Fixed);
    for (const char* bad : {"", "Z", "gmt", "+24:00", "+5:30", "Europe/Berlin"}) {
        EXPECT_FALSE(parse_time_zone(bad)) << bad;
    }

    struct Duration {
        const char* text;
        std::optional<std::uint64_t> ms;
    };
    const Duration durations[] = {
        {"60000", 60000},
        {"1m", 60000},
        {"5m", 300000},
        {"1h", 3600000},
        {"4h", 14400000},
        {"1d", 86400000},
        {"1w", 604800000},
        {"30s", 30000},
        {"250ms", 250},
        {"0", std::nullopt},
        {"0m", std::nullopt},
        {"1M", std::nullopt},
        {"m", std::nullopt},
        {"1.5h", std::nullopt},
        {"-1m", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"9999999999999999d", std::nullopt},
    };
    for (const Duration& d : durations) EXPECT_EQ(parse_duration_ms(d.text), d.ms) << d.text;

    EXPECT_EQ(format_utc_time(1706693400000), "2024-01-31T09:30:00Z");
    EXPECT_EQ(format_utc_time(1706693415250), "2024-01-31T09:30:15.250Z");
    EXPECT_EQ(format_utc_time(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_utc_time(INT64_MAX), "9223372036854775807 ms");
}

}  // namespace
}  // namespace quillmar
