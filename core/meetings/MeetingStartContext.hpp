#pragma once
// How and why one meeting recording started: the trigger, the application in
// front at that moment, and the sources chosen. The recording lock, the
// recording metadata, the transcriptions table and the artifact files all
// store it as the same JSON object:
//
//   {"triggerKind": "manual" | "hotkey" | "calendar_auto_start",
//    "frontmostApplication": {"bundleIdentifier": ..., "localizedName": ...},
//    "sourceMode": "microphone_and_system" | "microphone_only" | "system_only"}
//
// Absent optionals are left out (an application with neither field is
// written `{}`). Reading is strict and takes the strings exactly as stored
// (nothing is trimmed or lower-cased): an unknown raw value fails with
// `dataCorrupted`, a missing required key with `keyNotFound`, a null one with
// `valueNotFound` and a value of another JSON type with `typeMismatch`;
// "frontmostApplication" or its fields missing or null read as absent;
// unknown keys are ignored. Only the normalising constructor of
// `FrontmostApplication` trims and lower-cases.
//
// Equality compares the application's texts under Unicode canonical
// equivalence; an absent application differs from a present empty one.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/foundation/PreferenceValueTypes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tolvane {

enum class TelemetryMeetingRecordingTrigger;

class MeetingStartContextDecodingError final : public Error {
public:
    enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {dataCorrupted, "dataCorrupted"},
            {keyNotFound, "keyNotFound"},
            {valueNotFound, "valueNotFound"},
            {typeMismatch, "typeMismatch"},
        });
    }

    MeetingStartContextDecodingError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    // "The meeting start context could not be read: <detail>"
    [[nodiscard]] std::string description() const override {
        return "The meeting start context could not be read: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    bool operator==(const MeetingStartContextDecodingError& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_;
    }

private:
    Kind kind_;
    std::string detail_;
};

struct MeetingStartContext {
    enum class TriggerKind { manual, hotkey, calendarAutoStart };
    friend constexpr auto enumTable(TriggerKind) {
        using enum TriggerKind;
        return enumRawValues<TriggerKind>(
            {{manual, "manual"}, {hotkey, "hotkey"}, {calendarAutoStart, "calendar_auto_start"}});
    }

    struct FrontmostApplication {
        // Without surrounding white space and line breaks, lower-cased.
        std::optional<std::string> bundleIdentifier;
        // Without surrounding white space and line breaks, case kept.
        std::optional<std::string> localizedName;

        // Both fields absent.
        FrontmostApplication() = default;
        // Trims both texts of white space and line breaks and lower-cases the
        // bundle identifier (root locale); a text that comes out empty is absent.
        FrontmostApplication(const std::optional<std::string>& bundleIdentifier,
                             const std::optional<std::string>& localizedName);

        bool operator==(const FrontmostApplication& other) const;

        [[nodiscard]] nlohmann::json toJSON() const;
    };

    TriggerKind triggerKind = TriggerKind::manual;
    std::optional<FrontmostApplication> frontmostApplication;
    MeetingAudioSourceMode sourceMode = MeetingAudioSourceMode::microphoneAndSystem;

    bool operator==(const MeetingStartContext&) const = default;

    // The case of the same name.
    [[nodiscard]] static TriggerKind triggerKindFor(TelemetryMeetingRecordingTrigger trigger);

    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws MeetingStartContextDecodingError.
    [[nodiscard]] static MeetingStartContext fromJSON(const nlohmann::json& value);
    // None when the value does not decode (the holders read it leniently).
    [[nodiscard]] static std::optional<MeetingStartContext> decodeLeniently(const nlohmann::json& value);
};

}  // namespace tolvane
