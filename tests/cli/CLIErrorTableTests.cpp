// The error table row by row, the failure envelope built from it, and the
// root's exit code normalisation.

#include "cli/CLI.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIError.hpp"
#include "cli/contract/CLIErrorTable.hpp"
#include "cli/contract/CLILookupError.hpp"
#include "cli/contract/CLIRetranscribeError.hpp"
#include "cli/contract/CLISuccessEnvelope.hpp"
#include "cli/contract/CLITransformsError.hpp"
#include "cli/contract/MeetingCorrectionCLIError.hpp"
#include "cli/contract/QuickPromptCLIError.hpp"
#include "cli/runner/CLIExitCodes.hpp"
#include "core/llm/LLMError.hpp"
#include "core/media/MeetingImportError.hpp"
#include "core/meetings/MeetingClassificationRepositoryError.hpp"
#include "core/prompts/PromptCollectionRepositoryError.hpp"
#include "core/speakers/SpeakerCorrectionServiceError.hpp"
#include "core/text/VocabularyImportError.hpp"
#include "platform/net/SystemError.hpp"
#include "tests/support/OutputCapture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {
namespace {

struct ErrorTableRow {
    std::string name;
    std::exception_ptr error;
    std::string key;
    bool misuse;
    std::optional<std::string> fix;
};

template <class E>
ErrorTableRow row(std::string name, E error, std::string key, bool misuse, std::optional<std::string> fix = std::nullopt) {
    return {std::move(name), std::make_exception_ptr(std::move(error)), std::move(key), misuse, std::move(fix)};
}

const std::string correctionFix = "Read the latest transcript JSON and retry with a supported correction.";
const std::string lookupFix =
    "List nearby records with the matching command, then retry with a full UUID or longer UUID prefix.";
const std::string retainedFix = "Retained source audio is required. Recreate or re-import the audio, then retry.";
const std::string historyFix = "List history records and retry with --kind plus a full UUID or longer UUID prefix.";

std::vector<ErrorTableRow> tableRows() {
    using VI = VocabularyImportError;
    using MI = MeetingImportError::Kind;
    using L = LLMError;
    using SC = SpeakerCorrectionServiceError;
    using R = UnresolvedSpeakerCorrectionReason;
    using PC = PromptCollectionRepositoryError;
    using T = CLITransformsError;
    using TH = CLITransformHistoryError;
    using Q = QuickPromptCLIError;
    using RE = CLIRetranscribeError;
    std::vector<ErrorTableRow> rows = {
        row("vocab unsupportedVersion", VI::unsupportedVersion(2, 1), "import_schema", true),
        row("vocab decodingFailed", VI::decodingFailed("bad"), "import_schema", true),
        row("vocab invalidEntry", VI::invalidEntry("bad"), "import_schema", true),
        row("vocab invalidSchema", VI::invalidSchema(), "import_schema", true),
        row("vocab ioFailed", VI::ioFailed("gone"), "runtime", false),
        row("vocab emptyReplaceAll", VI::emptyReplaceAll(), "input_empty", true),
        row("vocab stalePreview", VI::stalePreview(), "conflict", false),
        row("import invalidSource", MeetingImportError(MI::invalidSource), "validation", true),
        row("import unsupportedFormat", MeetingImportError(MI::unsupportedFormat), "validation", true),
        row("import blankTitle", MeetingImportError(MI::blankTitle), "validation", true),
        row("import invalidAudio", MeetingImportError(MI::invalidAudio), "runtime", false),
        row("llm connectionFailed", L::connectionFailed("x"), "connection", false),
        row("llm authenticationFailed", L::authenticationFailed(), "auth", false),
        row("llm modelNotFound", L::modelNotFound("x"), "model", false),
        row("llm invalidModelOverride", L::invalidModelOverride("m", "p", "r"), "model", false),
        row("llm contentFiltered", L::contentFiltered("x"), "provider", false),
        row("llm providerError", L::providerError("x"), "provider", false),
        row("llm streamingError", L::streamingError("x"), "streaming", false),
        row("llm cliError", L::cliError("x"), "runtime", false),
        row("llm notConfigured", L(L::Kind::notConfigured), "config", false),
        row("llm requestTimedOut", L(L::Kind::requestTimedOut), "timeout", false),
        row("llm rateLimited", L(L::Kind::rateLimited), "rate_limit", false),
        row("llm contextTooLong", L(L::Kind::contextTooLong), "context", false),
        row("llm formatterTruncated", L(L::Kind::formatterTruncated), "truncated", false),
        row("llm formatterEmptyResponse", L(L::Kind::formatterEmptyResponse), "truncated", false),
        row("llm invalidResponse", L(L::Kind::invalidResponse), "invalid_response", false),
        row("classification emptyName",
            MeetingClassificationRepositoryError(MeetingClassificationRepositoryError::Kind::emptyName), "validation",
            true),
        row("classification invalidPolicyScope",
            MeetingClassificationRepositoryError(MeetingClassificationRepositoryError::Kind::invalidPolicyScope),
            "validation", true),
        row("correction invalidSegment", MeetingCorrectionCLIError::invalidSegment("s"), "validation", true),
        row("correction segmentNotTargetable", MeetingCorrectionCLIError::segmentNotTargetable("s"), "validation",
            true),
        row("result edit conflict", MeetingResultEditCLIError::conflict(), "conflict", false),
        row("speaker invalidText", SC::invalidCommand(R::invalidText), "input_empty", true, correctionFix),
        row("speaker transcriptionNotFound", SC(SC::Kind::transcriptionNotFound), "lookup", false,
            "List meetings and retry with a full UUID or longer UUID prefix."),
        row("speaker conflict", SC(SC::Kind::conflict), "conflict", false,
            "Read the latest transcript JSON, then retry with its revision and current segment IDs."),
        row("speaker malformedHistory", SC(SC::Kind::malformedHistory), "runtime", false),
        row("prompt collection collectionNotFound", PC::collectionNotFound(UUID()), "lookup", false),
        row("prompt collection duplicateName", PC::duplicateName("n"), "validation", true),
        row("prompt collection emptyName", PC::emptyName(), "validation", true),
        row("prompt collection invalidOrder", PC::invalidOrder(), "validation", true),
        row("lookup notFound", CLILookupError::notFound("m"), "lookup", false, lookupFix),
        row("lookup ambiguous", CLILookupError::ambiguous("m"), "lookup", false, lookupFix),
        row("lookup shortUUIDPrefix", CLILookupError::shortUUIDPrefix(4), "lookup", false, lookupFix),
        row("lookup emptyID", CLILookupError::emptyID(), "lookup", false, lookupFix),
        row("input empty", CLIInputError::empty(), "input_empty", true,
            "Pass non-empty text through the documented flag or stdin path."),
        row("input invalidEncoding", CLIInputError::invalidEncoding(), "validation", true, "Send UTF-8 input."),
        row("transforms notFound", T::notFound("n"), "lookup", false),
        row("transforms ambiguous", T::ambiguous("n", {"a", "b"}), "lookup", false),
        row("transforms duplicateName", T::duplicateName("n"), "validation", true),
        row("transforms invalidShortcut", T::invalidShortcut("n"), "validation", true),
        row("transforms duplicateShortcut", T::duplicateShortcut("s", "n"), "validation", true),
        row("transforms shortcutConflictsWithAppHotkey", T::shortcutConflictsWithAppHotkey("s", "h"), "validation",
            true),
        row("transforms deleteBuiltIn", T::deleteBuiltIn("n"), "validation", true),
        row("transforms shortcutMissingModifier", T::shortcutMissingModifier(), "validation", true),
        row("transforms shortcutMacOSDeadKey", T::shortcutMacOSDeadKey(), "validation", true),
        row("transform history notFound", TH::notFound("x"), "lookup", false),
        row("transform history ambiguous", TH::ambiguous("x", {"a"}), "lookup", false),
        row("transform history invalidPrefix", TH::invalidPrefix(4, "x", TH::InvalidPrefixReason::nonHex),
            "validation", true),
        row("transform history deleteFailed", TH::deleteFailed("x"), "runtime", false),
        row("quick prompt cannotDeleteBuiltIn", Q::cannotDeleteBuiltIn("l"), "validation", false),
        row("quick prompt importCancelled", Q::importCancelled(), "validation", false),
        row("quick prompt deleteFailed", Q::deleteFailed("l"), "runtime", false),
        row("quick prompt writeFailed", Q::writeFailed("p", "e"), "runtime", false),
        row("quick prompt readFailed", Q::readFailed("p", "e"), "input_missing", false),
        row("quick prompt importSchemaError", Q::importSchemaError("m"), "import_schema", false),
        row("quick prompt emptyBody", Q::emptyBody(), "input_empty", false),
        row("transcribe fileNotFound", CLIError::fileNotFound("/x"), "input_missing", false),
        row("transcribe unsupportedFormat", CLIError::unsupportedFormat("xyz"), "validation", false),
        row("transcribe pathTooLong", CLIError::pathTooLong("/x"), "validation", false),
        row("retranscribe noRetainedAudio", RE::noRetainedAudio("meeting", UUID()), "input_missing", false,
            retainedFix),
        row("retranscribe missingAudio", RE::missingAudio("/x"), "input_missing", false, retainedFix),
        row("retranscribe ambiguousRecord", RE::ambiguousRecord("ab"), "lookup", false, historyFix),
        row("retranscribe noMatch", RE::noMatch("ab"), "lookup", false, historyFix),
        row("retranscribe kindMismatch",
            RE::kindMismatch(RetranscribeRecordKind::meeting, RetranscribeRecordKind::dictation), "validation", true,
            "Retry with the record kind shown in the error message."),
        row("retranscribe dictationDoesNotSupportSpeakerOptions", RE::dictationDoesNotSupportSpeakerOptions(),
            "validation", true, "Remove speaker-detection flags or choose a saved transcription/meeting."),
        row("parser validation", ValidationError("x"), "validation", true,
            "Run the command with --help and retry with a supported flag combination."),
        row("database or file error", platform::SystemError::posix(ENOENT), "runtime", false),
        row("standard exception", std::runtime_error("x"), "runtime", false),
        row("explicit exit request", ExitCode(130), "runtime", false),
    };
    // Every other reason of an invalid command, and the other validation cases.
    for (auto reason : allCases<UnresolvedSpeakerCorrectionReason>) {
        if (reason == R::invalidText) continue;
        rows.push_back(row("speaker invalidCommand " + std::string(rawValue(reason)), SC::invalidCommand(reason),
                           "validation", true, correctionFix));
    }
    for (auto kind : {SC::Kind::transcriptionIncomplete, SC::Kind::timingsRequired, SC::Kind::durableSegmentsRequired,
                      SC::Kind::untimedTranscriptEdit, SC::Kind::nothingToUndo, SC::Kind::nothingToRedo}) {
        SC error(kind);
        rows.push_back(row("speaker " + error.caseName(), error, "validation", true, correctionFix));
    }
    return rows;
}

TEST(CLIErrorTableTests, EveryRowGivesItsKeyFixAndMisuse) {
    for (const ErrorTableRow& r : tableRows()) {
        EXPECT_EQ(CLIErrorType::key(r.error), r.key) << r.name;
        EXPECT_EQ(CLIErrorFix::message(r.error), r.fix) << r.name;
        EXPECT_EQ(isCLIValidationMisuse(r.error), r.misuse) << r.name;

        // The failure envelope and the exit code follow the same row.
        const CLIErrorEnvelope envelope = CLIErrorEnvelope::from(r.error);
        EXPECT_EQ(envelope.errorType, r.key) << r.name;
        EXPECT_EQ(envelope.fix, r.fix) << r.name;
        try {
            std::rethrow_exception(r.error);
        } catch (const Error& error) {
            EXPECT_EQ(envelope.error, error.description()) << r.name;
        } catch (const std::exception& error) {
            EXPECT_EQ(envelope.error, error.what()) << r.name;
        }
        if (r.name != "explicit exit request" && r.name != "parser validation") {
            EXPECT_EQ(normalizedExitCode(r.error), r.misuse ? 2 : 1) << r.name;
        }
    }
}

TEST(CLIErrorTableTests, DescriptionsCarryTheirPayloads) {
    EXPECT_EQ(VocabularyImportError::unsupportedVersion(3, 1).description(),
              "This file was created by a newer Tolvane (format v3; this build understands v1). Update Tolvane to "
              "import it.");
    EXPECT_EQ(CLILookupError::shortUUIDPrefix(4).description(), "UUID prefixes must be at least 4 characters.");
    EXPECT_EQ(LLMError::modelNotFound("").description(), "Model not found: ");
    EXPECT_EQ(LLMError::streamingError("cut").description(), "Streaming error: cut");
    EXPECT_EQ(CLIError::unsupportedFormat("xyz").description(),
              "Unsupported format: .xyz. Supported: avi, flac, m4a, mkv, mov, mp3, mp4, ogg, opus, wav, webm");
    EXPECT_EQ(CLIRetranscribeError::kindMismatch(RetranscribeRecordKind::meeting, RetranscribeRecordKind::dictation)
                  .description(),
              "Record is a dictation, not a meeting. Retry with --kind dictation.");
    EXPECT_EQ(CLITransformsError::ambiguous("ab", {"One", "Two"}).description(),
              "\u201Cab\u201D matches multiple Transforms: One, Two. Use a longer ID prefix.");
    EXPECT_EQ(SpeakerCorrectionServiceError::invalidCommand(UnresolvedSpeakerCorrectionReason::mixedAssignments)
                  .description(),
              "Transcript lines must have the same speaker assignment before merging.");
    EXPECT_NE(SpeakerCorrectionServiceError::invalidCommand(UnresolvedSpeakerCorrectionReason::missingAnchor),
              SpeakerCorrectionServiceError::invalidCommand(UnresolvedSpeakerCorrectionReason::rangeMismatch));
    EXPECT_EQ(fromRaw<UnresolvedSpeakerCorrectionReason>("missingAnchor"), UnresolvedSpeakerCorrectionReason::missingAnchor);
    EXPECT_EQ(fromRaw<UnresolvedSpeakerCorrectionReason>("MissingAnchor"), std::nullopt);
}

TEST(CLIErrorTableTests, NormalizedExitCodes) {
    const auto code = [](auto error) { return normalizedExitCode(std::make_exception_ptr(error)); };
    EXPECT_EQ(code(ExitCode(64)), 2);
    EXPECT_EQ(code(ExitCode(130)), 130);
    EXPECT_EQ(code(ExitCode(0)), 0);
    EXPECT_EQ(code(CleanExit::helpRequest({"tolvane-cli"})), 0);
    EXPECT_EQ(code(CleanExit::versionRequest()), 0);
    EXPECT_EQ(code(ValidationError("x")), 2);
    EXPECT_EQ(code(ParserError("x", {})), 2);
    // A printed envelope keeps its own code, whatever its error would give.
    EXPECT_EQ(code(CLIJSONEnvelopeExit(1, std::make_exception_ptr(CLIInputError::empty()))), 1);
    EXPECT_EQ(code(CLIJSONEnvelopeExit(2, std::make_exception_ptr(std::runtime_error("x")))), 2);
    EXPECT_EQ(code(std::runtime_error("x")), 1);
}

TEST(CLIErrorTableTests, RethrowWithoutJSONKeepsTheErrorAndPrintsNothing) {
    testing::OutputCapture out(1);
    try {
        rethrowWithOptionalJSONEnvelope(std::make_exception_ptr(CLIInputError::empty()), false);
    } catch (const CLIInputError& error) {
        EXPECT_EQ(error.kind(), CLIInputError::Kind::empty);
    }
    EXPECT_EQ(out.finish(), "");
}

TEST(CLIErrorTableTests, RethrowWithJSONPrintsTheEnvelopeAndThrowsItsExit) {
    testing::OutputCapture out(1);
    const auto original = std::make_exception_ptr(LLMError(LLMError::Kind::rateLimited));
    try {
        rethrowWithOptionalJSONEnvelope(original, true);
    } catch (const CLIJSONEnvelopeExit& exit) {
        EXPECT_EQ(exit.exitCode(), 1);
        EXPECT_EQ(exit.originalError(), original);
    }
    const std::string text = out.finish();
    const auto envelope = nlohmann::json::parse(text);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"], LLMError(LLMError::Kind::rateLimited).description());
    EXPECT_EQ(envelope["errorType"], "rate_limit");
    EXPECT_FALSE(envelope.contains("fix"));
    EXPECT_EQ(envelope["meta"]["schemaVersion"], 1);
    EXPECT_EQ(envelope["meta"]["warnings"], nlohmann::json::array());
    // Sorted keys: error, errorType, meta, ok.
    EXPECT_LT(text.find("\"error\""), text.find("\"errorType\""));
    EXPECT_LT(text.find("\"errorType\""), text.find("\"meta\""));
    EXPECT_LT(text.find("\"meta\""), text.find("\"ok\""));
    const auto generatedAt = envelope["meta"]["generatedAt"].get<std::string>();
    EXPECT_EQ(generatedAt.size(), 20u);
    EXPECT_EQ(generatedAt.back(), 'Z');
}

TEST(CLIErrorTableTests, SuccessEnvelopeWrapsTheBarePayload) {
    const nlohmann::json data = {{"items", nlohmann::json::array({1, 2})}};
    CLISuccessEnvelope envelope("meetings list", data,
                                CLIEnvelopeMeta{1, Date::fromMillisecondsSince1970(1'740'821'400'250), {"w"}});
    const auto json = envelope.toJSON();
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["command"], "meetings list");
    EXPECT_EQ(json["data"], data);
    EXPECT_EQ(json["meta"]["generatedAt"], "2025-03-01T09:30:00Z");
    EXPECT_EQ(json["meta"]["warnings"], nlohmann::json::array({"w"}));
}

}  // namespace
}  // namespace tolvane
