#include "cli/CLIRetranscribeError.hpp"

#include <array>

namespace tolvane {

std::string_view rawValue(RetranscribeRecordKind kind) {
    switch (kind) {
    case RetranscribeRecordKind::automatic: return "auto";
    case RetranscribeRecordKind::dictation: return "dictation";
    case RetranscribeRecordKind::transcription: return "transcription";
    case RetranscribeRecordKind::meeting: return "meeting";
    }
    return {};
}

std::optional<RetranscribeRecordKind> retranscribeRecordKindFromRaw(std::string_view raw) {
    for (auto kind : {RetranscribeRecordKind::automatic, RetranscribeRecordKind::dictation,
                      RetranscribeRecordKind::transcription, RetranscribeRecordKind::meeting}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

CLIRetranscribeError CLIRetranscribeError::noRetainedAudio(std::string kind, UUID id) {
    CLIRetranscribeError error(Kind::noRetainedAudio, std::move(kind));
    error.id_ = id;
    return error;
}

CLIRetranscribeError CLIRetranscribeError::kindMismatch(RetranscribeRecordKind expected,
                                                        RetranscribeRecordKind actual) {
    CLIRetranscribeError error(Kind::kindMismatch, {});
    error.expected_ = expected;
    error.actual_ = actual;
    return error;
}

std::string CLIRetranscribeError::description() const {
    switch (kind_) {
    case Kind::noRetainedAudio:
        return "The " + text_ + " '" + (id_ ? id_->uuidString() : std::string()) +
               "' has no retained source audio to retranscribe.";
    case Kind::missingAudio: return "Retained source audio is missing: " + text_;
    case Kind::ambiguousRecord:
        return "Multiple saved records match '" + text_ + "'. Retry with --kind or a longer UUID prefix.";
    case Kind::noMatch: return "No saved dictation, transcription, or meeting matching '" + text_ + "'.";
    case Kind::kindMismatch: {
        const std::string actual(rawValue(actual_));
        return "Record is a " + actual + ", not a " + std::string(rawValue(expected_)) + ". Retry with --kind " +
               actual + ".";
    }
    case Kind::dictationDoesNotSupportSpeakerOptions:
        return "Speaker-detection options apply only to saved transcriptions and meetings, not dictations.";
    }
    return {};
}

std::string CLIRetranscribeError::caseName() const {
    switch (kind_) {
    case Kind::noRetainedAudio: return "noRetainedAudio";
    case Kind::missingAudio: return "missingAudio";
    case Kind::ambiguousRecord: return "ambiguousRecord";
    case Kind::noMatch: return "noMatch";
    case Kind::kindMismatch: return "kindMismatch";
    case Kind::dictationDoesNotSupportSpeakerOptions: return "dictationDoesNotSupportSpeakerOptions";
    }
    return {};
}

}  // namespace tolvane
