#include "core/meetings/MeetingRecordingLockFile.hpp"

#include "base/JSONEncoder.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tolvane {
namespace {

using nlohmann::json;

struct DecodeFailure {};

std::optional<Date> strictDate(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto text = value.get<std::string>();
    if (text.find('.') != std::string::npos) return std::nullopt;  // whole seconds only
    return Date::fromISO8601(text);
}

std::optional<std::int64_t> strictInteger(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::floor(d) == d && std::abs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

const json* presentLockField(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& requiredLockField(const json& object, const char* key) {
    if (const auto* value = presentLockField(object, key)) return *value;
    throw DecodeFailure{};
}

// The file's writer: pretty, sorted keys, ISO-8601 dates with whole seconds.
const JSONEncoder& lockFileEncoder() {
    static const JSONEncoder encoder(JSONEncoder::Options{
        .pretty = true, .sortedKeys = true, .escapeSlashes = true, .dateForm = JSONDateForm::iso8601});
    return encoder;
}

}  // namespace

void MeetingRecordingLockFile::normalizeTitleOverride() {
    if (!titleOverride) return;
    auto trimmedTitle = platform::trimmed(*titleOverride);
    if (trimmedTitle.empty()) {
        titleOverride.reset();
    } else {
        titleOverride = std::move(trimmedTitle);
    }
}

MeetingRecordingLockFile MeetingRecordingLockFile::withFolderURL(const std::filesystem::path& url) const {
    auto copy = *this;
    copy.folderURL = url;
    copy.normalizeTitleOverride();
    return copy;
}

MeetingRecordingLockFile MeetingRecordingLockFile::withState(MeetingRecordingLockState newState) const {
    auto copy = *this;
    copy.state = newState;
    copy.normalizeTitleOverride();
    return copy;
}

MeetingRecordingLockFile MeetingRecordingLockFile::withNotes(const std::optional<std::string>& newNotes) const {
    auto copy = *this;
    copy.notes = newNotes;
    copy.normalizeTitleOverride();
    return copy;
}

MeetingRecordingLockFile MeetingRecordingLockFile::withMeetingTypeId(const std::optional<UUID>& id) const {
    auto copy = *this;
    copy.meetingTypeId = id;
    copy.normalizeTitleOverride();
    return copy;
}

MeetingRecordingLockFile MeetingRecordingLockFile::withFinalizationOwner(pid_t ownerPid, const UUID& leaseID) const {
    auto copy = *this;
    copy.pid = ownerPid;
    copy.state = MeetingRecordingLockState::awaitingTranscription;
    copy.finalizationLeaseId = leaseID;
    copy.normalizeTitleOverride();
    return copy;
}

std::string MeetingRecordingLockFile::encoded() const {
    json object = json::object();
    object["schemaVersion"] = schemaVersion;
    object["sessionId"] = sessionId.uuidString();
    object["startedAt"] = startedAt.iso8601String();
    object["pid"] = static_cast<std::int64_t>(pid);
    object["displayName"] = displayName;
    object["state"] = std::string(rawValue(state));
    if (finalizationLeaseId) object["finalizationLeaseId"] = finalizationLeaseId->uuidString();
    if (speechEngineWasCaptured) object["speechEngine"] = speechEngine.toJSON();
    if (startContext) object["startContext"] = startContext->toJSON();
    if (calendarEventSnapshot) object["calendarEventSnapshot"] = calendarEventSnapshot->toJSON(lockFileEncoder());
    if (notes) object["notes"] = *notes;
    if (meetingTypeId) object["meetingTypeId"] = meetingTypeId->uuidString();
    if (audioRetentionStartedAt) object["audioRetentionStartedAt"] = audioRetentionStartedAt->iso8601String();
    if (titleOverride) object["titleOverride"] = *titleOverride;
    return lockFileEncoder().encode(object);
}

std::optional<MeetingRecordingLockFile> MeetingRecordingLockFile::decode(std::string_view bytes) {
    const json object = json::parse(bytes, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    try {
        MeetingRecordingLockFile lock;
        const auto version = strictInteger(requiredLockField(object, "schemaVersion"));
        const auto& sessionText = requiredLockField(object, "sessionId");
        const auto session = sessionText.is_string() ? UUID::fromString(sessionText.get<std::string>()) : std::nullopt;
        const auto started = strictDate(requiredLockField(object, "startedAt"));
        const auto pidValue = strictInteger(requiredLockField(object, "pid"));
        const auto& name = requiredLockField(object, "displayName");
        if (!version || !session || !started || !pidValue || !name.is_string() ||
            *pidValue < std::numeric_limits<std::int32_t>::min() ||
            *pidValue > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        lock.schemaVersion = *version;
        lock.sessionId = *session;
        lock.startedAt = *started;
        lock.pid = static_cast<pid_t>(*pidValue);
        lock.displayName = name.get<std::string>();

        if (const auto* state = presentLockField(object, "state")) {
            if (!state->is_string()) return std::nullopt;
            const auto parsed = fromRaw<MeetingRecordingLockState>(state->get<std::string>());
            if (!parsed) return std::nullopt;
            lock.state = *parsed;
        }
        if (const auto* lease = presentLockField(object, "finalizationLeaseId")) {
            const auto id = lease->is_string() ? UUID::fromString(lease->get<std::string>()) : std::nullopt;
            if (!id) return std::nullopt;
            lock.finalizationLeaseId = id;
        }
        if (const auto* engine = presentLockField(object, "speechEngine")) {
            const auto selection = SpeechEngineSelection::fromJSON(*engine);
            if (!selection) return std::nullopt;
            lock.speechEngine = *selection;
            lock.speechEngineWasCaptured = lock.schemaVersion > 1;
        }
        // The lenient fields: a value that does not decode is taken as absent.
        if (const auto* context = presentLockField(object, "startContext")) {
            lock.startContext = MeetingStartContext::decodeLeniently(*context);
        }
        if (const auto* snapshot = presentLockField(object, "calendarEventSnapshot"); snapshot && snapshot->is_object()) {
            lock.calendarEventSnapshot = MeetingCalendarSnapshot::decodeLeniently(*snapshot, JSONDateForm::iso8601);
        }
        if (const auto* value = presentLockField(object, "notes"); value && value->is_string()) {
            lock.notes = value->get<std::string>();
        }
        if (const auto* value = presentLockField(object, "meetingTypeId"); value && value->is_string()) {
            lock.meetingTypeId = UUID::fromString(value->get<std::string>());
        }
        if (const auto* value = presentLockField(object, "audioRetentionStartedAt")) {
            lock.audioRetentionStartedAt = strictDate(*value);
        }
        if (const auto* value = presentLockField(object, "titleOverride"); value && value->is_string()) {
            lock.titleOverride = value->get<std::string>();
        }
        lock.normalizeTitleOverride();
        return lock;
    } catch (const DecodeFailure&) {
        return std::nullopt;
    }
}

std::optional<MeetingRecordingLockFileHeader> MeetingRecordingLockFileHeader::parse(std::string_view bytes) {
    const json object = json::parse(bytes, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    const auto intValue = [&](const char* key) -> std::optional<std::int64_t> {
        const auto it = object.find(key);
        if (it == object.end()) return std::nullopt;
        if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
        if (it->is_number_integer()) return it->get<std::int64_t>();
        if (it->is_number_float()) {
            const double d = std::trunc(it->get<double>());
            if (!std::isfinite(d) || std::abs(d) >= 9.2e18) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        return std::nullopt;
    };
    MeetingRecordingLockFileHeader header;
    header.schemaVersion = intValue("schemaVersion");
    // A pid outside the 32-bit range names no process: taken as missing.
    if (const auto pid = intValue("pid");
        pid && *pid >= std::numeric_limits<std::int32_t>::min() && *pid <= std::numeric_limits<std::int32_t>::max()) {
        header.pid = static_cast<pid_t>(*pid);
    }
    return header;
}

}  // namespace tolvane
