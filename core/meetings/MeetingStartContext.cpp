#include "core/meetings/MeetingStartContext.hpp"

#include "core/telemetry/TelemetryVocabulary.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;
using DecodingKind = MeetingStartContextDecodingError::Kind;

std::optional<std::string> normalizedStartContextText(const std::optional<std::string>& text, bool lowercase) {
    if (!text) return std::nullopt;
    auto trimmedText = platform::trimmed(*text);
    if (trimmedText.empty()) return std::nullopt;
    return lowercase ? platform::lowercased(trimmedText) : trimmedText;
}

bool startContextTextsEqual(const std::optional<std::string>& lhs, const std::optional<std::string>& rhs) {
    if (!lhs || !rhs) return !lhs && !rhs;
    return platform::canonicallyEquivalent(*lhs, *rhs);
}

// The value of a key, null included; none when the key is missing.
const json* startContextMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string requiredStartContextText(const json& object, const char* key) {
    const auto* value = startContextMember(object, key);
    if (!value) throw MeetingStartContextDecodingError(DecodingKind::keyNotFound, std::string("\"") + key + "\" is missing");
    if (value->is_null()) {
        throw MeetingStartContextDecodingError(DecodingKind::valueNotFound, std::string("\"") + key + "\" is null");
    }
    if (!value->is_string()) {
        throw MeetingStartContextDecodingError(DecodingKind::typeMismatch, std::string("\"") + key + "\" is not a text");
    }
    return value->get<std::string>();
}

std::optional<std::string> optionalStartContextText(const json& object, const char* key) {
    const auto* value = startContextMember(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
        throw MeetingStartContextDecodingError(DecodingKind::typeMismatch, std::string("\"") + key + "\" is not a text");
    }
    return value->get<std::string>();
}

template <typename E>
E startContextRawValue(const json& object, const char* key) {
    const auto raw = requiredStartContextText(object, key);
    const auto parsed = fromRaw<E>(raw);
    if (!parsed) {
        throw MeetingStartContextDecodingError(DecodingKind::dataCorrupted,
                                               std::string("\"") + key + "\" has the unknown value \"" + raw + "\"");
    }
    return *parsed;
}

}  // namespace

MeetingStartContext::FrontmostApplication::FrontmostApplication(const std::optional<std::string>& bundleIdentifier,
                                                                const std::optional<std::string>& localizedName)
    : bundleIdentifier(normalizedStartContextText(bundleIdentifier, true)),
      localizedName(normalizedStartContextText(localizedName, false)) {}

bool MeetingStartContext::FrontmostApplication::operator==(const FrontmostApplication& other) const {
    return startContextTextsEqual(bundleIdentifier, other.bundleIdentifier) &&
           startContextTextsEqual(localizedName, other.localizedName);
}

json MeetingStartContext::FrontmostApplication::toJSON() const {
    json object = json::object();
    if (bundleIdentifier) object["bundleIdentifier"] = *bundleIdentifier;
    if (localizedName) object["localizedName"] = *localizedName;
    return object;
}

MeetingStartContext::TriggerKind MeetingStartContext::triggerKindFor(TelemetryMeetingRecordingTrigger trigger) {
    switch (trigger) {
        case TelemetryMeetingRecordingTrigger::manual: return TriggerKind::manual;
        case TelemetryMeetingRecordingTrigger::hotkey: return TriggerKind::hotkey;
        case TelemetryMeetingRecordingTrigger::calendarAutoStart: return TriggerKind::calendarAutoStart;
    }
    return TriggerKind::manual;
}

json MeetingStartContext::toJSON() const {
    json object = json::object();
    object["triggerKind"] = std::string(rawValue(triggerKind));
    if (frontmostApplication) object["frontmostApplication"] = frontmostApplication->toJSON();
    object["sourceMode"] = std::string(rawValue(sourceMode));
    return object;
}

MeetingStartContext MeetingStartContext::fromJSON(const json& value) {
    if (!value.is_object()) {
        throw MeetingStartContextDecodingError(DecodingKind::typeMismatch, "the value is not an object");
    }
    MeetingStartContext context;
    context.triggerKind = startContextRawValue<TriggerKind>(value, "triggerKind");
    if (const auto* application = startContextMember(value, "frontmostApplication");
        application && !application->is_null()) {
        if (!application->is_object()) {
            throw MeetingStartContextDecodingError(DecodingKind::typeMismatch,
                                                   "\"frontmostApplication\" is not an object");
        }
        FrontmostApplication stored;
        stored.bundleIdentifier = optionalStartContextText(*application, "bundleIdentifier");
        stored.localizedName = optionalStartContextText(*application, "localizedName");
        context.frontmostApplication = std::move(stored);
    }
    context.sourceMode = startContextRawValue<MeetingAudioSourceMode>(value, "sourceMode");
    return context;
}

std::optional<MeetingStartContext> MeetingStartContext::decodeLeniently(const json& value) {
    try {
        return fromJSON(value);
    } catch (const MeetingStartContextDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tolvane
