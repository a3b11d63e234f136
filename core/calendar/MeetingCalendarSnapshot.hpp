#pragma once
// The calendar event a meeting recording belongs to, frozen when the
// recording is tied to it and afterwards only copied (transcription row,
// recording lock, recording metadata, artifact files).
//
// JSON: eleven keys named after the fields; "attendees" always written (also
// empty), absent optionals left out, never null. Dates take the holding
// document's form: ISO-8601 in "recording.lock", seconds since 2001 in the
// metadata file, milliseconds since 1970 in the database column. Reading
// needs "confidence" ("confirmed" or "probable"), "eventIdentifier",
// "title", the three dates and "attendees"; the other keys may be missing or
// null, unknown keys are ignored. Failures throw CalendarRecordDecodingError.

#include "core/calendar/CalendarEvent.hpp"

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/JSONEncoder.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct MeetingCalendarPerson {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> status;
    std::optional<std::string> kind;

    bool operator==(const MeetingCalendarPerson&) const = default;

    // The participant's name, e-mail, status text and kind text.
    [[nodiscard]] static MeetingCalendarPerson from(const EventParticipant& participant);

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static MeetingCalendarPerson fromJSON(const nlohmann::json& object);
};

struct MeetingCalendarSnapshot {
    enum class Confidence { confirmed, probable };

    Confidence confidence = Confidence::confirmed;
    std::string eventIdentifier;
    std::optional<std::string> externalId{};
    std::string title;
    Date scheduledStartAt;
    Date scheduledEndAt;
    std::vector<MeetingCalendarPerson> attendees{};
    std::optional<MeetingCalendarPerson> organizer{};
    std::optional<std::string> meetingURL{};
    std::optional<std::string> meetingService{};
    Date capturedAt;

    bool operator==(const MeetingCalendarSnapshot&) const = default;

    // The snapshot of `event`: every participant in order, the organizer, the
    // join link unchanged and its service's name.
    [[nodiscard]] static MeetingCalendarSnapshot from(const CalendarEvent& event, Confidence confidence,
                                                      const Date& capturedAt);

    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    [[nodiscard]] static MeetingCalendarSnapshot fromJSON(const nlohmann::json& object, JSONDateForm dateForm);
    // The same, none when the value does not decode (the holders read it leniently).
    [[nodiscard]] static std::optional<MeetingCalendarSnapshot> decodeLeniently(const nlohmann::json& object,
                                                                                JSONDateForm dateForm);
};

constexpr auto enumTable(MeetingCalendarSnapshot::Confidence) {
    using enum MeetingCalendarSnapshot::Confidence;
    return enumRawValues<MeetingCalendarSnapshot::Confidence>({{confirmed, "confirmed"}, {probable, "probable"}});
}

}  // namespace tolvane
