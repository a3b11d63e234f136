#include "cli/contract/CLIRetranscribeError.hpp"

namespace tolvane {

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

}  // namespace tolvane
