#include "cli/commands/transcript/TranscriptCommand.hpp"

#include "base/UTF8.hpp"
#include "base/NumberText.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/contract/CLISuccessEnvelope.hpp"
#include "cli/contract/TranscriptClockLabel.hpp"
#include "cli/services/CLIRecordLookup.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "cli/services/CLITranscriptStatusError.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <vector>

namespace tolvane {

namespace {

constexpr std::string_view clockFormatMessage = "Timestamp/duration must use hh:mm:ss with minutes and seconds below 60.";
constexpr std::string_view clockTooLargeMessage = "Timestamp/duration is too large.";
constexpr std::string_view aroundFormatMessage = "--around must be hh:mm:ss or non-negative integer milliseconds.";
constexpr std::string_view windowFormatMessage =
    "--window must be a non-negative duration such as 30s, 2m, 5000ms, or hh:mm:ss.";
constexpr std::string_view windowTooLargeMessage = "--window is too large.";
constexpr std::string_view emptySliceMessage =
    "No indexed transcript segments found. Run `tolvane-cli search-reindex`.";

// 2^63: the first value a signed 64-bit integer cannot hold.
constexpr double int64Limit = 9'223'372'036'854'775'808.0;

// Rounded to whole milliseconds, halves away from zero; none when the value
// is not finite or does not fit a signed 64-bit integer.
std::optional<std::int64_t> roundedMilliseconds(double value) {
    const double rounded = std::round(value);
    if (!std::isfinite(rounded) || rounded >= int64Limit) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

SegmentSearchSource sliceSource(Transcription::SourceType type) {
    switch (type) {
        case Transcription::SourceType::meeting: return SegmentSearchSource::meeting;
        case Transcription::SourceType::youtube:
        case Transcription::SourceType::podcast: return SegmentSearchSource::url;
        case Transcription::SourceType::file: return SegmentSearchSource::file;
    }
    return SegmentSearchSource::file;
}

nlohmann::json optionalJSON(const std::optional<std::int64_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json sliceRecordJSON(const Transcription& transcription, const std::vector<Segment>& segments) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& segment : segments) {
        array.push_back({
            {"seq", segment.seq},
            {"startMs", optionalJSON(segment.startMs)},
            {"endMs", optionalJSON(segment.endMs)},
            {"speaker", segment.speaker ? nlohmann::json(*segment.speaker) : nlohmann::json(nullptr)},
            {"text", segment.text},
            {"segmenterVersion", segment.segmenterVersion},
        });
    }
    return {
        {"transcriptionId", transcription.id.uuidString()},
        {"title", transcription.effectiveDisplayTitle()},
        {"recordedAt", cliJSONEncoder().dateValue(transcription.createdAt)},
        {"source", std::string(rawValue(sliceSource(transcription.sourceType)))},
        {"segments", std::move(array)},
    };
}

}  // namespace

std::int64_t parseClockMilliseconds(std::string_view text) {
    const auto fail = [] { return ValidationError(std::string(clockFormatMessage)); };
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (true) {
        const auto colon = text.find(':', from);
        pieces.push_back(text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (pieces.size() != 3) throw fail();
    const auto hours = parseDecimalInteger(pieces[0]);
    if (!hours || *hours < 0) throw fail();
    const auto minutes = parseDecimalInteger(pieces[1]);
    if (!minutes || *minutes < 0 || *minutes > 59) throw fail();
    const auto seconds = parseCLocaleDouble(pieces[2]);
    if (!seconds || !(*seconds >= 0 && *seconds < 60)) throw fail();
    const double total = static_cast<double>(*hours) * 3'600'000.0 + static_cast<double>(*minutes) * 60'000.0 +
                         *seconds * 1000.0;
    const auto milliseconds = roundedMilliseconds(total);
    if (!milliseconds) throw ValidationError(std::string(clockTooLargeMessage));
    return *milliseconds;
}

std::int64_t parseTranscriptPosition(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return parseClockMilliseconds(text);
    const auto value = parseDecimalInteger(text);
    if (!value || *value < 0) throw ValidationError(std::string(aroundFormatMessage));
    return *value;
}

std::int64_t parseTranscriptDuration(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return parseClockMilliseconds(text);
    std::string_view rest = text;
    const std::string lowered = platform::asciiLowercased(text);
    double unit = 1;
    if (lowered.ends_with("ms")) {
        rest.remove_suffix(2);
    } else if (lowered.ends_with("s")) {
        rest.remove_suffix(1);
        unit = 1000;
    } else if (lowered.ends_with("m")) {
        rest.remove_suffix(1);
        unit = 60'000;
    } else if (lowered.ends_with("h")) {
        rest.remove_suffix(1);
        unit = 3'600'000;
    }
    const auto value = parseCLocaleDouble(rest);
    if (!value || !std::isfinite(*value) || *value < 0) throw ValidationError(std::string(windowFormatMessage));
    const auto milliseconds = roundedMilliseconds(*value * unit);
    if (!milliseconds) throw ValidationError(std::string(windowTooLargeMessage));
    return *milliseconds;
}

CommandConfiguration TranscriptCommand::configuration() const {
    return {
        .commandName = "transcript",
        .abstract = "Read a segment slice from a saved meeting or file/URL transcript.",
    };
}

void TranscriptCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "Transcription UUID, UUID prefix, or exact title."});
    arguments.option("--around", around_, {.help = "Center timestamp as hh:mm:ss or integer milliseconds."});
    arguments.option("--window", window_,
                     {.help = "Time on either side of --around (for example 30s, 2m, 5000ms, or hh:mm:ss).",
                      .defaultDescription = "30s"});
    arguments.option("--around-seq", aroundSeq_, {.help = "Center segment sequence number."});
    arguments.option("--context", context_,
                     {.help = "Segments on either side of --around-seq.", .defaultDescription = "2"});
    arguments.flag("--json", json_, {.help = "Emit a transcript-slice object as JSON."});
    arguments.flag("--envelope", envelope_, {.help = "Wrap JSON output in an ok/data/meta envelope."});
    arguments.option("--database", database_,
                     {.help = "Path to SQLite database file (defaults to the app database)."});
}

void TranscriptCommand::validate() {
    if (around_ && aroundSeq_) throw ValidationError("--around and --around-seq are mutually exclusive.");
    if (aroundSeq_ && *aroundSeq_ < 0) throw ValidationError("--around-seq must be >= 0.");
    if (context_ < 0) throw ValidationError("--context must be >= 0.");
    if (around_) (void)parseTranscriptPosition(*around_);
    (void)parseTranscriptDuration(window_);
    if (json_ && envelope_) throw ValidationError("--json and --envelope are mutually exclusive.");
}

void TranscriptCommand::run() {
    const bool jsonRequested = json_ || envelope_;
    try {
        AppPaths::ensureDirectories();
        DatabaseManager manager(resolvedDatabasePath(database_));
        TranscriptionRepository repository(manager.dbQueue());
        const Transcription transcription = findTranscription(id_, repository);
        // A failed or cancelled transcription has nothing to read: say so
        // instead of pointing at the segment index.
        using Status = Transcription::TranscriptionStatus;
        if (transcription.status == Status::error || transcription.status == Status::cancelled) {
            throw CLITranscriptStatusError::of(transcription);
        }
        const std::optional<std::int64_t> aroundMs =
            around_ ? std::optional(parseTranscriptPosition(*around_)) : std::nullopt;
        const std::int64_t windowMs = parseTranscriptDuration(window_);
        const auto segments = SegmentRepository(manager.dbQueue())
                                  .fetchSlice(transcription.id, aroundMs, windowMs,
                                              aroundSeq_ ? std::optional<std::int64_t>(*aroundSeq_) : std::nullopt,
                                              static_cast<std::int64_t>(context_));
        // Neither lines nor text: the record is empty (or still running), and
        // rebuilding the index would not help.
        if (segments.empty() && !transcriptionHoldsText(transcription) &&
            SegmentRepository(manager.dbQueue()).fetch(transcription.id).empty()) {
            throw CLITranscriptStatusError::of(transcription);
        }
        if (envelope_) {
            printJSON(CLISuccessEnvelope("transcript", sliceRecordJSON(transcription, segments), CLIEnvelopeMeta::now())
                          .toJSON());
            return;
        }
        if (json_) {
            printJSON(sliceRecordJSON(transcription, segments));
            return;
        }
        if (segments.empty()) {
            printOut(emptySliceMessage);
            return;
        }
        std::string text;
        for (const auto& segment : segments) {
            if (!text.empty()) text += '\n';
            text += '[';
            if (segment.startMs) {
                text += transcriptClockLabel(*segment.startMs);
            } else {
                text += '#';
                text += std::to_string(segment.seq);
            }
            text += "] ";
            if (segment.speaker) text += terminalSafeText(*segment.speaker) + ": ";
            text += segment.text;
        }
        printOut(text);
    } catch (const ExitCode&) {
        throw;
    } catch (const CleanExit&) {
        throw;
    } catch (...) {
        rethrowWithOptionalJSONEnvelope(std::current_exception(), jsonRequested);
    }
}

}  // namespace tolvane
