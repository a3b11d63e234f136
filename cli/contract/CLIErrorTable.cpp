#include "cli/contract/CLIErrorTable.hpp"

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIError.hpp"
#include "cli/contract/CLILookupError.hpp"
#include "cli/contract/CLIRetranscribeError.hpp"
#include "cli/contract/CLITransformsError.hpp"
#include "cli/contract/MeetingCorrectionCLIError.hpp"
#include "cli/contract/QuickPromptCLIError.hpp"
#include "core/llm/LLMError.hpp"
#include "core/media/MeetingImportError.hpp"
#include "core/meetings/MeetingClassificationRepositoryError.hpp"
#include "core/prompts/PromptCollectionRepositoryError.hpp"
#include "core/speakers/SpeakerCorrectionServiceError.hpp"
#include "core/text/VocabularyImportError.hpp"

namespace tolvane {

namespace {

struct ErrorTableRow {
    const char* key;
    bool misuse;
    std::optional<std::string> fix;
};

const ErrorTableRow runtimeRow{"runtime", false, std::nullopt};

constexpr const char* speakerCorrectionFix = "Read the latest transcript JSON and retry with a supported correction.";
constexpr const char* lookupFix =
    "List nearby records with the matching command, then retry with a full UUID or longer UUID prefix.";
constexpr const char* retainedAudioFix =
    "Retained source audio is required. Recreate or re-import the audio, then retry.";
constexpr const char* historyLookupFix =
    "List history records and retry with --kind plus a full UUID or longer UUID prefix.";
constexpr const char* validationFix = "Run the command with --help and retry with a supported flag combination.";

ErrorTableRow rowFor(const VocabularyImportError& error) {
    using K = VocabularyImportError::Kind;
    switch (error.kind()) {
    case K::unsupportedVersion:
    case K::decodingFailed:
    case K::invalidEntry:
    case K::invalidSchema: return {"import_schema", true, std::nullopt};
    case K::ioFailed: return runtimeRow;
    case K::emptyReplaceAll: return {"input_empty", true, std::nullopt};
    case K::stalePreview: return {"conflict", false, std::nullopt};
    }
    return runtimeRow;
}

ErrorTableRow rowFor(const MeetingImportError& error) {
    if (error.kind() == MeetingImportError::Kind::invalidAudio) return runtimeRow;
    return {"validation", true, std::nullopt};
}

ErrorTableRow rowFor(const LLMError& error) {
    using K = LLMError::Kind;
    switch (error.kind()) {
    case K::connectionFailed: return {"connection", false, std::nullopt};
    case K::authenticationFailed: return {"auth", false, std::nullopt};
    case K::modelNotFound:
    case K::invalidModelOverride: return {"model", false, std::nullopt};
    case K::contentFiltered:
    case K::providerError: return {"provider", false, std::nullopt};
    case K::streamingError: return {"streaming", false, std::nullopt};
    case K::cliError: return runtimeRow;
    case K::notConfigured: return {"config", false, std::nullopt};
    case K::requestTimedOut: return {"timeout", false, std::nullopt};
    case K::rateLimited: return {"rate_limit", false, std::nullopt};
    case K::contextTooLong: return {"context", false, std::nullopt};
    case K::formatterTruncated:
    case K::formatterEmptyResponse: return {"truncated", false, std::nullopt};
    case K::invalidResponse: return {"invalid_response", false, std::nullopt};
    }
    return runtimeRow;
}

ErrorTableRow rowFor(const SpeakerCorrectionServiceError& error) {
    using K = SpeakerCorrectionServiceError::Kind;
    switch (error.kind()) {
    case K::invalidCommand:
        if (error.reason() == UnresolvedSpeakerCorrectionReason::invalidText) {
            return {"input_empty", true, speakerCorrectionFix};
        }
        return {"validation", true, speakerCorrectionFix};
    case K::transcriptionIncomplete:
    case K::timingsRequired:
    case K::durableSegmentsRequired:
    case K::untimedTranscriptEdit:
    case K::nothingToUndo:
    case K::nothingToRedo: return {"validation", true, speakerCorrectionFix};
    case K::transcriptionNotFound:
        return {"lookup", false, "List meetings and retry with a full UUID or longer UUID prefix."};
    case K::conflict:
        return {"conflict", false, "Read the latest transcript JSON, then retry with its revision and current segment IDs."};
    case K::malformedHistory: return runtimeRow;
    }
    return runtimeRow;
}

ErrorTableRow rowFor(const PromptCollectionRepositoryError& error) {
    if (error.kind() == PromptCollectionRepositoryError::Kind::collectionNotFound) {
        return {"lookup", false, std::nullopt};
    }
    return {"validation", true, std::nullopt};
}

ErrorTableRow rowFor(const CLIInputError& error) {
    if (error.kind() == CLIInputError::Kind::empty) {
        return {"input_empty", true, "Pass non-empty text through the documented flag or stdin path."};
    }
    return {"validation", true, "Send UTF-8 input."};
}

ErrorTableRow rowFor(const CLITransformsError& error) {
    using K = CLITransformsError::Kind;
    if (error.kind() == K::notFound || error.kind() == K::ambiguous) return {"lookup", false, std::nullopt};
    return {"validation", true, std::nullopt};
}

ErrorTableRow rowFor(const CLITransformHistoryError& error) {
    using K = CLITransformHistoryError::Kind;
    switch (error.kind()) {
    case K::notFound:
    case K::ambiguous: return {"lookup", false, std::nullopt};
    case K::invalidPrefix: return {"validation", true, std::nullopt};
    case K::deleteFailed: return runtimeRow;
    }
    return runtimeRow;
}

ErrorTableRow rowFor(const QuickPromptCLIError& error) {
    using K = QuickPromptCLIError::Kind;
    switch (error.kind()) {
    case K::cannotDeleteBuiltIn:
    case K::importCancelled: return {"validation", false, std::nullopt};
    case K::deleteFailed:
    case K::writeFailed: return runtimeRow;
    case K::readFailed: return {"input_missing", false, std::nullopt};
    case K::importSchemaError: return {"import_schema", false, std::nullopt};
    case K::emptyBody: return {"input_empty", false, std::nullopt};
    }
    return runtimeRow;
}

ErrorTableRow rowFor(const CLIError& error) {
    if (error.kind() == CLIError::Kind::fileNotFound) return {"input_missing", false, std::nullopt};
    return {"validation", false, std::nullopt};
}

ErrorTableRow rowFor(const CLIRetranscribeError& error) {
    using K = CLIRetranscribeError::Kind;
    switch (error.kind()) {
    case K::noRetainedAudio:
    case K::missingAudio: return {"input_missing", false, retainedAudioFix};
    case K::ambiguousRecord:
    case K::noMatch: return {"lookup", false, historyLookupFix};
    case K::kindMismatch: return {"validation", true, "Retry with the record kind shown in the error message."};
    case K::dictationDoesNotSupportSpeakerOptions:
        return {"validation", true, "Remove speaker-detection flags or choose a saved transcription/meeting."};
    }
    return runtimeRow;
}

// The table, tested in its order; the first type that the error is answers.
ErrorTableRow classify(const std::exception& error) {
    if (const auto* e = dynamic_cast<const VocabularyImportError*>(&error)) return rowFor(*e);
    if (const auto* e = dynamic_cast<const MeetingImportError*>(&error)) return rowFor(*e);
    if (const auto* e = dynamic_cast<const LLMError*>(&error)) return rowFor(*e);
    if (dynamic_cast<const MeetingClassificationRepositoryError*>(&error)) return {"validation", true, std::nullopt};
    if (dynamic_cast<const MeetingCorrectionCLIError*>(&error)) return {"validation", true, std::nullopt};
    if (dynamic_cast<const MeetingResultEditCLIError*>(&error)) return {"conflict", false, std::nullopt};
    if (const auto* e = dynamic_cast<const SpeakerCorrectionServiceError*>(&error)) return rowFor(*e);
    if (const auto* e = dynamic_cast<const PromptCollectionRepositoryError*>(&error)) return rowFor(*e);
    if (dynamic_cast<const CLILookupError*>(&error)) return {"lookup", false, lookupFix};
    if (const auto* e = dynamic_cast<const CLIInputError*>(&error)) return rowFor(*e);
    if (const auto* e = dynamic_cast<const CLITransformsError*>(&error)) return rowFor(*e);
    if (const auto* e = dynamic_cast<const CLITransformHistoryError*>(&error)) return rowFor(*e);
    if (const auto* e = dynamic_cast<const QuickPromptCLIError*>(&error)) return rowFor(*e);
    if (const auto* e = dynamic_cast<const CLIError*>(&error)) return rowFor(*e);
    if (const auto* e = dynamic_cast<const CLIRetranscribeError*>(&error)) return rowFor(*e);
    if (dynamic_cast<const ValidationError*>(&error) || dynamic_cast<const ParserError*>(&error)) {
        return {"validation", true, validationFix};
    }
    return runtimeRow;
}

ErrorTableRow classify(const std::exception_ptr& error) {
    if (!error) return runtimeRow;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return classify(e);
    } catch (...) {
        return runtimeRow;
    }
}

}  // namespace

std::string CLIErrorType::key(const std::exception& error) { return classify(error).key; }
std::string CLIErrorType::key(const std::exception_ptr& error) { return classify(error).key; }

std::optional<std::string> CLIErrorFix::message(const std::exception& error) { return classify(error).fix; }
std::optional<std::string> CLIErrorFix::message(const std::exception_ptr& error) { return classify(error).fix; }

bool isCLIValidationMisuse(const std::exception& error) { return classify(error).misuse; }
bool isCLIValidationMisuse(const std::exception_ptr& error) { return classify(error).misuse; }

}  // namespace tolvane
