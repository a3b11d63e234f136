#pragma once
// The answers of the voiceprint service's user-facing operations: the
// summary of an enrolled voice, the outcome of an enrolment and of a manual
// assignment check, and the service's errors (which carry no text of their
// own: callers tell the cases apart).

#include "core/speakers/SpeakerProfileRecords.hpp"

#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolvane {

struct EnrolledVoice {
    SpeakerProfile profile;
    std::int64_t sampleCount = 0;
    // The policy's `maxReferencesPerProfile`.
    std::int64_t maxSamples = 0;
    // Transcriptions with a speaker confirmed as this voice.
    std::int64_t recognizedCount = 0;
    bool usesRetiredModel = false;
    std::optional<double> lastEvaluatedDistance;
    double acceptanceThreshold = 0;

    bool operator==(const EnrolledVoice&) const = default;

    [[nodiscard]] const UUID& id() const { return profile.id; }
    // Compared with transcripts but never matched.
    [[nodiscard]] bool scoredButNeverMatched() const {
        return !profile.lastMatchedAt && lastEvaluatedDistance.has_value();
    }
};

// The outcome of enrolling a transcript speaker under a name.
struct SpeakerProfileEnrollment {
    struct Created {
        SpeakerProfile profile;
        bool operator==(const Created&) const = default;
    };
    struct AddedExemplar {
        SpeakerProfile profile;
        bool operator==(const AddedExemplar&) const = default;
    };
    struct NeedsDisambiguation {
        SpeakerProfile existing;
        double distance = 0;
        bool operator==(const NeedsDisambiguation&) const = default;
    };
    struct RejectedTooShort {
        double speechSeconds = 0;
        bool operator==(const RejectedTooShort&) const = default;
    };
    struct AlreadySampled {
        SpeakerProfile profile;
        bool operator==(const AlreadySampled&) const = default;
    };
    struct RejectedProfileFull {
        SpeakerProfile profile;
        bool operator==(const RejectedProfileFull&) const = default;
    };
    struct RejectedEmptyName {
        bool operator==(const RejectedEmptyName&) const = default;
    };
    struct CandidateUnavailable {
        bool operator==(const CandidateUnavailable&) const = default;
    };

    std::variant<Created, AddedExemplar, NeedsDisambiguation, RejectedTooShort, AlreadySampled, RejectedProfileFull,
                 RejectedEmptyName, CandidateUnavailable>
        value;

    bool operator==(const SpeakerProfileEnrollment&) const = default;
};

// Whether a profile may be assigned to a transcript speaker.
struct SpeakerManualAssignment {
    struct Assigned {
        SpeakerProfile profile;
        bool operator==(const Assigned&) const = default;
    };
    struct ProfileAlreadyUsed {
        std::string bySpeakerId;
        bool operator==(const ProfileAlreadyUsed&) const = default;
    };
    struct UnknownProfile {
        bool operator==(const UnknownProfile&) const = default;
    };
    struct UnsupportedSpeaker {
        bool operator==(const UnsupportedSpeaker&) const = default;
    };

    std::variant<Assigned, ProfileAlreadyUsed, UnknownProfile, UnsupportedSpeaker> value;

    bool operator==(const SpeakerManualAssignment&) const = default;
};

class SpeakerVoiceprintServiceError final : public Error {
public:
    enum class Case { profileAlreadyUsed, disabled, unknownProfile, unsupportedSpeaker };

    [[nodiscard]] static SpeakerVoiceprintServiceError profileAlreadyUsed(std::string bySpeakerId) {
        return {Case::profileAlreadyUsed, std::move(bySpeakerId)};
    }
    [[nodiscard]] static SpeakerVoiceprintServiceError disabled() { return {Case::disabled, {}}; }
    [[nodiscard]] static SpeakerVoiceprintServiceError unknownProfile() { return {Case::unknownProfile, {}}; }
    [[nodiscard]] static SpeakerVoiceprintServiceError unsupportedSpeaker() { return {Case::unsupportedSpeaker, {}}; }

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const std::string& bySpeakerId() const { return bySpeakerId_; }

    // A developer text naming the case and payload, for logs only.
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SpeakerVoiceprintServiceError"; }
    [[nodiscard]] std::string caseName() const override;
    [[nodiscard]] bool isEqual(const Error& other) const override;

private:
    SpeakerVoiceprintServiceError(Case errorCase, std::string bySpeakerId)
        : case_(errorCase), bySpeakerId_(std::move(bySpeakerId)) {}

    Case case_;
    std::string bySpeakerId_;
};

}  // namespace tolvane
