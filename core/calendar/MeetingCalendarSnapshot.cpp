#include "core/calendar/MeetingCalendarSnapshot.hpp"

#include "core/calendar/MeetingLinkParser.hpp"

#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

using SnapshotFieldReader = detail::JSONFieldReader<CalendarRecordDecodingError>;

}  // namespace

MeetingCalendarPerson MeetingCalendarPerson::from(const EventParticipant& participant) {
    MeetingCalendarPerson person;
    person.name = participant.name;
    person.email = participant.email;
    person.status = std::string(rawValue(participant.status));
    if (participant.kind) person.kind = std::string(rawValue(*participant.kind));
    return person;
}

nlohmann::json MeetingCalendarPerson::toJSON() const {
    nlohmann::json o = nlohmann::json::object();
    if (name) o["name"] = *name;
    if (email) o["email"] = *email;
    if (status) o["status"] = *status;
    if (kind) o["kind"] = *kind;
    return o;
}

MeetingCalendarPerson MeetingCalendarPerson::fromJSON(const nlohmann::json& object) {
    const SnapshotFieldReader reader(object, "MeetingCalendarPerson");
    return MeetingCalendarPerson{reader.optionalText("name"), reader.optionalText("email"), reader.optionalText("status"),
                                 reader.optionalText("kind")};
}

MeetingCalendarSnapshot MeetingCalendarSnapshot::from(const CalendarEvent& event, Confidence confidence,
                                                      const Date& capturedAt) {
    MeetingCalendarSnapshot snapshot;
    snapshot.confidence = confidence;
    snapshot.eventIdentifier = event.id;
    snapshot.externalId = event.externalId;
    snapshot.title = event.title;
    snapshot.scheduledStartAt = event.startTime;
    snapshot.scheduledEndAt = event.endTime;
    for (const auto& participant : event.participants) snapshot.attendees.push_back(MeetingCalendarPerson::from(participant));
    if (event.organizer) snapshot.organizer = MeetingCalendarPerson::from(*event.organizer);
    snapshot.meetingURL = event.meetUrl;
    snapshot.meetingService = MeetingLinkParser::shared().identifyService(event.meetUrl);
    snapshot.capturedAt = capturedAt;
    return snapshot;
}

nlohmann::json MeetingCalendarSnapshot::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["confidence"] = std::string(rawValue(confidence));
    o["eventIdentifier"] = eventIdentifier;
    if (externalId) o["externalId"] = *externalId;
    o["title"] = title;
    o["scheduledStartAt"] = encoder.dateValue(scheduledStartAt);
    o["scheduledEndAt"] = encoder.dateValue(scheduledEndAt);
    nlohmann::json people = nlohmann::json::array();
    for (const auto& person : attendees) people.push_back(person.toJSON());
    o["attendees"] = std::move(people);
    if (organizer) o["organizer"] = organizer->toJSON();
    if (meetingURL) o["meetingURL"] = *meetingURL;
    if (meetingService) o["meetingService"] = *meetingService;
    o["capturedAt"] = encoder.dateValue(capturedAt);
    return o;
}

MeetingCalendarSnapshot MeetingCalendarSnapshot::fromJSON(const nlohmann::json& object, JSONDateForm dateForm) {
    const SnapshotFieldReader reader(object, "MeetingCalendarSnapshot");
    MeetingCalendarSnapshot snapshot;
    const std::string confidence = reader.text("confidence");
    const auto parsed = fromRaw<Confidence>(confidence);
    if (!parsed) throw CalendarRecordDecodingError("\"confidence\" has the unknown value \"" + confidence + "\"");
    snapshot.confidence = *parsed;
    snapshot.eventIdentifier = reader.text("eventIdentifier");
    snapshot.externalId = reader.optionalText("externalId");
    snapshot.title = reader.text("title");
    snapshot.scheduledStartAt = reader.date("scheduledStartAt", dateForm);
    snapshot.scheduledEndAt = reader.date("scheduledEndAt", dateForm);
    for (const auto& person : reader.array("attendees")) snapshot.attendees.push_back(MeetingCalendarPerson::fromJSON(person));
    if (const auto* organizer = reader.present("organizer")) snapshot.organizer = MeetingCalendarPerson::fromJSON(*organizer);
    snapshot.meetingURL = reader.optionalText("meetingURL");
    snapshot.meetingService = reader.optionalText("meetingService");
    snapshot.capturedAt = reader.date("capturedAt", dateForm);
    return snapshot;
}

std::optional<MeetingCalendarSnapshot> MeetingCalendarSnapshot::decodeLeniently(const nlohmann::json& object,
                                                                                JSONDateForm dateForm) {
    try {
        return fromJSON(object, dateForm);
    } catch (const CalendarRecordDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tolvane
