#pragma once
// The calendar as the rest of the program sees it: one event occurrence
// (`CalendarEvent`) with its attendees (`EventParticipant`), one calendar
// (`CalendarInfo`), and what calendar events may trigger
// (`CalendarAutoStartMode`).
//
// JSON: one object per record, keys named after the fields; dates in the
// holding document's form (the encoder's `dateValue`, the date form given to
// `fromJSON`); absent optionals are left out and a null reads as missing.
// `CalendarEvent` needs "id", "title", "startTime" and "endTime"; a missing
// "participants" is an empty list, "isAllDay" and "isRecurring" false and
// "syncedAt" the decoding time. A participant needs "status". An unknown
// status, kind or mode fails the decoding with CalendarRecordDecodingError.
//
// Equality and hashing of `CalendarEvent` look at `id` alone: every
// occurrence of a repeating event shares it, so a set keeps one entry per
// event.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/JSONEncoder.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// A calendar record that does not decode. Description: "The calendar record
// could not be read: <detail>".
class CalendarRecordDecodingError final : public Error {
public:
    explicit CalendarRecordDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The calendar record could not be read: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

struct EventParticipant {
    enum class ParticipantStatus { accepted, declined, tentative, pending, unknown };
    enum class ParticipantKind { person, room, resource, group, unknown };

    std::optional<std::string> email;
    std::optional<std::string> name;
    ParticipantStatus status = ParticipantStatus::unknown;
    std::optional<ParticipantKind> kind;

    bool operator==(const EventParticipant&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws CalendarRecordDecodingError.
    [[nodiscard]] static EventParticipant fromJSON(const nlohmann::json& object);
};

constexpr auto enumTable(EventParticipant::ParticipantStatus) {
    using enum EventParticipant::ParticipantStatus;
    return enumRawValues<EventParticipant::ParticipantStatus>({{accepted, "accepted"},
                                                               {declined, "declined"},
                                                               {tentative, "tentative"},
                                                               {pending, "pending"},
                                                               {unknown, "unknown"}});
}

constexpr auto enumTable(EventParticipant::ParticipantKind) {
    using enum EventParticipant::ParticipantKind;
    return enumRawValues<EventParticipant::ParticipantKind>(
        {{person, "person"}, {room, "room"}, {resource, "resource"}, {group, "group"}, {unknown, "unknown"}});
}

struct CalendarInfo {
    std::string id;
    std::string title;
    std::optional<std::string> sourceTitle;

    bool operator==(const CalendarInfo&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static CalendarInfo fromJSON(const nlohmann::json& object);
};

enum class CalendarAutoStartMode { off, notify, autoStart };
constexpr auto enumTable(CalendarAutoStartMode) {
    using enum CalendarAutoStartMode;
    return enumRawValues<CalendarAutoStartMode>({{off, "off"}, {notify, "notify"}, {autoStart, "autoStart"}});
}

struct CalendarEvent {
    std::string id;
    std::string title;
    Date startTime;
    Date endTime;
    std::optional<std::string> location;
    std::optional<std::string> meetUrl;
    std::vector<EventParticipant> participants;
    std::optional<EventParticipant> organizer;
    bool isAllDay = false;
    std::optional<std::string> calendarName;
    std::optional<std::string> calendarIdentifier;
    std::optional<EventParticipant::ParticipantStatus> userStatus;
    std::optional<std::string> externalId;
    bool isRecurring = false;
    Date syncedAt;

    // The same event: equal identifiers, whatever else differs.
    bool operator==(const CalendarEvent& other) const { return id == other.id; }

    // Whole minutes from start to end, truncated toward zero.
    [[nodiscard]] std::int64_t durationMinutes() const;
    // Under way: start ≤ now ≤ end.
    [[nodiscard]] bool isNow(const Date& now = Date()) const;
    // Starts after now and no later than `minutes` minutes from now; false
    // for zero or negative minutes. Minutes beyond the range of dates reach
    // every later start.
    [[nodiscard]] bool startsWithin(std::int64_t minutes, const Date& now = Date()) const;
    // Seconds from now to the start, negative once started.
    [[nodiscard]] double timeUntilStart(const Date& now = Date()) const;
    // "<start> - <end>" as short times in the current locale and time zone.
    [[nodiscard]] std::string formattedTimeRange() const;
    [[nodiscard]] std::size_t attendeeCount() const { return participants.size(); }
    // "<id>|<whole seconds since 2001-01-01T00:00:00Z of the start>", the
    // seconds truncated toward zero: the key of this occurrence.
    [[nodiscard]] std::string dedupeKey() const;
    // `externalId` when present (even empty), else `id`: the key of the event.
    [[nodiscard]] const std::string& eventKey() const;
    // Has participants or a join link.
    [[nodiscard]] bool isMeeting() const;
    [[nodiscard]] bool userDeclined() const;

    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    // Throws CalendarRecordDecodingError. `now` stands in for a missing "syncedAt".
    [[nodiscard]] static CalendarEvent fromJSON(const nlohmann::json& object, JSONDateForm dateForm,
                                                const Date& now = Date());
};

}  // namespace tolvane

template <>
struct std::hash<tolvane::CalendarEvent> {
    std::size_t operator()(const tolvane::CalendarEvent& event) const noexcept {
        return std::hash<std::string>{}(event.id);
    }
};

template <>
struct std::hash<tolvane::EventParticipant> {
    std::size_t operator()(const tolvane::EventParticipant& participant) const noexcept;
};

template <>
struct std::hash<tolvane::CalendarInfo> {
    std::size_t operator()(const tolvane::CalendarInfo& info) const noexcept;
};
