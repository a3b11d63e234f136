#include "base/Date.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

using tolvane::Date;

namespace {
Date at(std::int64_t milliseconds) { return Date::fromMillisecondsSince1970(milliseconds); }
}  // namespace

TEST(Date, FormatsUTCTextForms) {
    const struct {
        std::int64_t milliseconds;
        const char* iso;
        const char* isoMilliseconds;
        const char* database;
    } cases[] = {
        {1740821400000, "2025-03-01T09:30:00Z", "2025-03-01T09:30:00.000Z", "2025-03-01 09:30:00.000"},
        {1740821400250, "2025-03-01T09:30:00Z", "2025-03-01T09:30:00.250Z", "2025-03-01 09:30:00.250"},
        {1735689599999, "2024-12-31T23:59:59Z", "2024-12-31T23:59:59.999Z", "2024-12-31 23:59:59.999"},
        {951825600000, "2000-02-29T12:00:00Z", "2000-02-29T12:00:00.000Z", "2000-02-29 12:00:00.000"},
        {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z", "1970-01-01 00:00:00.000"},
        // Before 1970 every field floors towards the past.
        {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z", "1969-12-31 23:59:59.999"},
        {-86400001, "1969-12-30T23:59:59Z", "1969-12-30T23:59:59.999Z", "1969-12-30 23:59:59.999"},
        {-14182940000, "1969-07-20T20:17:40Z", "1969-07-20T20:17:40.000Z", "1969-07-20 20:17:40.000"},
        {-2203891200000, "1900-03-01T00:00:00Z", "1900-03-01T00:00:00.000Z", "1900-03-01 00:00:00.000"},
        {-11676096000000, "1600-01-01T00:00:00Z", "1600-01-01T00:00:00.000Z", "1600-01-01 00:00:00.000"},
    };
    for (const auto& c : cases) {
        const Date date = at(c.milliseconds);
        EXPECT_EQ(date.iso8601String(), c.iso);
        EXPECT_EQ(date.iso8601MillisecondsString(), c.isoMilliseconds);
        EXPECT_EQ(date.databaseString(), c.database);
    }
}

TEST(Date, DatabaseFormFloorsAndNeverRoundsIntoTheNextDay) {
    using namespace std::chrono;
    // 23:59:59.9999 on the clock keeps its day and second.
    const auto timePoint = system_clock::time_point(duration_cast<system_clock::duration>(
        milliseconds(1735689599999) + microseconds(900)));
    const Date fromClock(timePoint);
    EXPECT_EQ(fromClock.databaseString(), "2024-12-31 23:59:59.999");
    EXPECT_EQ(fromClock.iso8601String(), "2024-12-31T23:59:59Z");

    EXPECT_EQ(Date::fromDatabaseString("2024-12-31 23:59:59.9999")->databaseString(), "2024-12-31 23:59:59.999");
    EXPECT_EQ(Date::fromDatabaseString("1969-12-31 23:59:59.99999")->millisecondsSince1970(), -1);
}

TEST(Date, TolerantParserReadsStoredForms) {
    const struct {
        const char* text;
        std::optional<std::int64_t> milliseconds;
    } cases[] = {
        {"2025-03-01 09:30:00.250", 1740821400250},
        {"2025-03-01T09:30:00.250", 1740821400250},
        {"2025-03-01 09:30:00", 1740821400000},
        {"2025-03-01 09:30", 1740821400000},
        {"2025-03-01 09:30:00.5", 1740821400500},
        {"2025-03-01T09:30:00Z", 1740821400000},
        {"2025-03-01 09:30Z", 1740821400000},
        {"2025-03-01T09:30:00+02:00", 1740814200000},
        {"2025-03-01T09:30:00.250-05:30", 1740841200250},
        {"2025-03-01T09:30:00+0200", 1740814200000},
        {"  2025-03-01 09:30:00.000\n", 1740821400000},
        {"1740821400", 1740821400000},
        {"1740821400.25", 1740821400250},
        {"-1.5", -1500},
        {"0", 0},
        // Rejected.
        {"", std::nullopt},
        {"2025-03-01", std::nullopt},
        {"2025-3-1 09:30", std::nullopt},
        {"2025-02-29 09:30", std::nullopt},
        {"2025-13-01 09:30", std::nullopt},
        {"2025-03-01 24:00", std::nullopt},
        {"2025-03-01 09:60", std::nullopt},
        {"2025-03-01 09:30:61", std::nullopt},
        {"2025-03-01 09:30:00.", std::nullopt},
        {"2025-03-01 09:30:00+2", std::nullopt},
        {"2025-03-01 09:30:00+24:00", std::nullopt},
        {"2025-03-01 09:30:00 UTC", std::nullopt},
        {"2025-03-01x09:30", std::nullopt},
        {"12abc", std::nullopt},
        {"--5", std::nullopt},
        {"1.", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto date = Date::fromDatabaseString(c.text);
        if (c.milliseconds) {
            ASSERT_TRUE(date.has_value()) << c.text;
            EXPECT_EQ(date->millisecondsSince1970(), *c.milliseconds) << c.text;
        } else {
            EXPECT_FALSE(date.has_value()) << c.text;
        }
    }
}

TEST(Date, ISO8601ParserNeedsTimeSecondsAndZone) {
    EXPECT_EQ(Date::fromISO8601("2025-03-01T09:30:00Z"), at(1740821400000));
    EXPECT_EQ(Date::fromISO8601("2025-03-01T09:30:00.250Z"), at(1740821400250));
    EXPECT_EQ(Date::fromISO8601("2025-03-01T11:30:00+02:00"), at(1740821400000));
    for (const char* text : {"2025-03-01 09:30:00Z", "2025-03-01T09:30Z", "2025-03-01T09:30:00", "1740821400"}) {
        EXPECT_FALSE(Date::fromISO8601(text).has_value()) << text;
    }
}

TEST(Date, TextFormsRoundTripAcrossCenturies) {
    std::mt19937_64 random(7);
    // 1600 to 2400.
    std::uniform_int_distribution<std::int64_t> range(-11676096000000, 13569465600000);
    for (int i = 0; i < 2000; ++i) {
        const Date date = at(range(random));
        ASSERT_EQ(Date::fromDatabaseString(date.databaseString()), date) << date.databaseString();
        ASSERT_EQ(Date::fromISO8601(date.iso8601MillisecondsString()), date) << date.iso8601MillisecondsString();
    }
}

TEST(Date, NumericFormsAndReferenceDate) {
    const Date reference = Date::fromSecondsSinceReferenceDate(0);
    EXPECT_EQ(reference.iso8601String(), "2001-01-01T00:00:00Z");

    const Date date = at(1740821400123);
    EXPECT_DOUBLE_EQ(date.secondsSince1970(), 1740821400.123);
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(date.secondsSinceReferenceDate()), date);
    EXPECT_EQ(Date::fromSecondsSince1970(date.secondsSince1970()), date);
    EXPECT_EQ(Date::fromSecondsSince1970(-0.0016), at(-2));  // nearest millisecond

    EXPECT_EQ(date + std::chrono::seconds(2), at(1740821402123));
    EXPECT_EQ((date + std::chrono::milliseconds(1500)) - date, std::chrono::milliseconds(1500));
    EXPECT_DOUBLE_EQ(at(2500).timeIntervalSince(at(1000)), 1.5);
    EXPECT_LT(at(-1), at(0));

    const Date now;
    EXPECT_EQ(Date(now.timePoint()), now);
}
