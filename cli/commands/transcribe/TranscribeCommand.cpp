#include "cli/commands/transcribe/TranscribeCommand.hpp"

#include "base/UTF8.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIError.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/runner/ProgressLine.hpp"
#include "cli/runner/StandardOutputRedirection.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "core/app/AppStack.hpp"
#include "core/export/ExportService.hpp"
#include "core/foundation/Observability.hpp"
#include "core/media/AudioFileConverter.hpp"
#include "core/media/DownloadableMediaURLValidator.hpp"
#include "core/media/PodcastURLValidator.hpp"
#include "core/media/YouTubeURLValidator.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "core/transcription/AudioFileEnumerator.hpp"
#include "core/transcription/SpeakerCountSelection.hpp"
#include "core/transcription/TranscriptionService.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/ScratchLease.hpp"
#include "platform/process/InterruptSignals.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view noInputsMessage =
    "No transcribable inputs found — pass a file/URL, or use --podcast \"<search query>\".";
constexpr std::string_view englishNemotronLanguageNote =
    "Note: --language is ignored by the English-only Nemotron build.";

template <class E>
ArgumentOptions enumOption(std::string help) {
    ArgumentOptions options{.help = std::move(help)};
    for (const E value : allCases<E>) options.allowedValues.emplace_back(rawValue(value));
    return options;
}

template <class E>
ValueParser<E> enumParser() {
    return [](std::string_view text) { return fromRaw<E>(text); };
}

std::string trimmedInput(std::string_view text) { return platform::trimmed(text); }

bool isLink(std::string_view trimmedText) {
    return PodcastURLValidator::extractCollectionID(trimmedText).has_value() ||
           YouTubeURLValidator::extractVideoID(trimmedText).has_value() ||
           DownloadableMediaURLValidator::isDownloadableMediaURL(trimmedText);
}

fs::path expandedPath(const std::string& text) { return fs::path(expandingTildeInPath(text)); }

std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool isSupportedExtension(const std::string& lowerCased) {
    return AudioFileConverter::supportedExtensions().contains(lowerCased);
}

std::string formatFixed(const char* format, double value) {
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

struct ReportLines {
    std::vector<std::string> header;
    bool speakerMode = false;
};

bool hasWords(const Transcription& t) { return t.wordTimestamps && !t.wordTimestamps->empty(); }
bool hasSpeakers(const Transcription& t) { return t.speakers && !t.speakers->empty(); }

bool usesSpeakerMode(const Transcription& t) {
    if (!hasWords(t) || !hasSpeakers(t)) return false;
    for (const auto& word : *t.wordTimestamps) {
        if (word.speakerId) return true;
    }
    return false;
}

// The report's head. Printed on a terminal (`shown` set) the stored and remote
// texts in it are made terminal-safe; a file gets them as they are.
std::vector<std::string> headerLines(const Transcription& t, bool shown) {
    const auto text = [shown](const std::string& value) { return shown ? terminalSafeText(value) : value; };
    std::vector<std::string> lines{"", "File: " + text(t.fileName)};
    if (t.durationMs) {
        lines.push_back("Duration: " + std::to_string(*t.durationMs / 60000) + "m " +
                        std::to_string((*t.durationMs / 1000) % 60) + "s");
    }
    if (hasSpeakers(t)) {
        std::string labels;
        for (const auto& speaker : *t.speakers) {
            if (!labels.empty()) labels += ", ";
            labels += text(speaker.label);
        }
        lines.push_back("Speakers: " + labels);
    }
    lines.emplace_back();
    return lines;
}

std::string transcriptBody(const Transcription& t) {
    if (t.cleanTranscript) return *t.cleanTranscript;
    if (t.rawTranscript) return *t.rawTranscript;
    return "(no transcript)";
}

std::vector<std::string> wordTimestampLines(const Transcription& t) {
    std::vector<std::string> lines;
    for (const auto& word : *t.wordTimestamps) {
        std::string line = "[";
        line += formatFixed("%.2f", static_cast<double>(word.startMs) / 1000.0);
        line += '-';
        line += formatFixed("%.2f", static_cast<double>(word.endMs) / 1000.0);
        line += "] " + word.word + " (";
        line += formatFixed("%.0f", word.confidence * 100.0);
        line += "%)";
        if (word.speakerId) line += " [" + *word.speakerId + "]";
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string trimmedSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The progress of one transcription on standard error: on a terminal one
// line rewritten in place, elsewhere a line per step and per 5 % or 10 s
// (ProgressLine). The lines are the service's reports; a run that succeeds
// ends at "Transcribing... 100%".
class ProgressPrinter {
public:
    explicit ProgressPrinter(bool podcast) : podcast_(podcast), line_(ProgressLine::standardError()) {}

    void operator()(const TranscriptionProgress& progress) {
        using Kind = TranscriptionProgress::Kind;
        {
            const std::lock_guard lock(mutex_);
            lastStep_ = progress.kind;
        }
        const bool counted = progress.kind == Kind::downloading || progress.kind == Kind::transcribing ||
                             (progress.kind == Kind::converting && progress.percent > 0);
        line_.report(stepKey(progress.kind), text(progress),
                     counted ? std::optional<std::int64_t>(progress.percent) : std::nullopt);
    }

    // After a successful run: the last report is 100 %.
    void succeeded() {
        line_.report(stepKey(TranscriptionProgress::Kind::transcribing), transcribingText(100), 100);
        line_.finish();
    }
    // After a failed run: the line stays as it was, and the error follows it.
    void failed() { line_.finish(); }

    // The step of the last report: the step that was running when a run failed.
    [[nodiscard]] std::optional<TranscriptionProgress::Kind> lastStep() {
        const std::lock_guard lock(mutex_);
        return lastStep_;
    }

private:
    // The step a report belongs to: reports of one kind are one step.
    static std::string stepKey(TranscriptionProgress::Kind kind) { return std::to_string(static_cast<int>(kind)); }

    static std::string transcribingText(std::int64_t percent) {
        return "Transcribing... " + std::to_string(percent) + "%";
    }

    [[nodiscard]] std::string text(const TranscriptionProgress& progress) const {
        using Kind = TranscriptionProgress::Kind;
        switch (progress.kind) {
        case Kind::downloading:
            return std::string(podcast_ ? "Fetching episode... " : "Downloading audio... ") +
                   std::to_string(progress.percent) + "%";
        case Kind::transcribing:
            return transcribingText(progress.percent);
        case Kind::converting:
            return progress.percent > 0 ? "Converting audio... " + std::to_string(progress.percent) + "%"
                                        : std::string("Converting audio...");
        case Kind::preparingSpeechModel:
            return "Preparing speech model...";
        case Kind::identifyingSpeakers:
            return "Identifying speakers...";
        case Kind::finalizing:
            return "Finalizing...";
        }
        return {};
    }

    bool podcast_;
    ProgressLine line_;
    std::mutex mutex_;
    std::optional<TranscriptionProgress::Kind> lastStep_;
};

// Runs `transcribe` with the printer's reports, and ends the printer's line
// as the run ends.
template <typename Transcribe>
Transcription withProgress(ProgressPrinter& progress, Transcribe transcribe) {
    try {
        Transcription done = transcribe([&progress](const TranscriptionProgress& p) { progress(p); });
        progress.succeeded();
        return done;
    } catch (...) {
        progress.failed();
        throw;
    }
}

std::optional<SpeakerDiarizationConstraint> speakerConstraint(const std::optional<long long>& count,
                                                              const std::optional<long long>& minimum,
                                                              const std::optional<long long>& maximum) {
    const auto narrow = [](const std::optional<long long>& value) -> std::optional<std::int64_t> {
        if (!value) return std::nullopt;
        return static_cast<std::int64_t>(*value);
    };
    if (count) return SpeakerDiarizationConstraint::exact(*count);
    if (minimum && maximum && *minimum == *maximum) return SpeakerDiarizationConstraint::exact(*minimum);
    if (minimum || maximum) return SpeakerDiarizationConstraint::range(narrow(minimum), narrow(maximum));
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- errors

std::string CLIBatchError::description() const {
    return std::to_string(failed_) + " input" + (failed_ == 1 ? "" : "s") + " failed to transcribe (" +
           std::to_string(ok_) + " succeeded).";
}

std::string SpeechModelDownloadError::description() const {
    return "Could not download the speech model into " + modelFolder_.string() + ": " + reason_ +
           " Check the network connection and try again.";
}

// ---------------------------------------------------------------- surface

CommandConfiguration TranscribeCommand::configuration() const {
    return {
        .commandName = "transcribe",
        .abstract = "Transcribe files, folders, Apple Podcasts, podcast searches, or media URLs.",
        .discussion =
            "Telemetry: the root CLI runner emits one privacy-safe `cli_operation` event per invocation; "
            "`transcribe` adds allowlisted input/output metadata (input_kind, output_format, json). It never "
            "includes the path, URL, transcript, language value, or user content. Disable with "
            "`TOLVANE_TELEMETRY=0`, `DO_NOT_TRACK=1`, the persistent `tolvane-cli config set telemetry off`, or "
            "the GUI Settings toggle. Auto-disabled in CI (CI/GITHUB_ACTIONS/etc.). See README.md, section "
            "\"Telemetry\", for what is sent.",
    };
}

void TranscribeCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("input", inputs_,
                       {.help = "One or more audio/video file paths, folders, YouTube URLs, Apple Podcasts URLs, or "
                                "HTTP(S) media URLs supported by yt-dlp. Multiple inputs (or --output-dir) "
                                "transcribe in sequence, writing one file each."});
    arguments.option("--audio-track", audioTrack_,
                     {.help = "1-based embedded audio track to transcribe from local files or folders. Omit for "
                              "automatic selection."});
    arguments.option("--podcast", podcast_,
                     {.help = "Freetext podcast search: find a show + episode on Apple Podcasts and transcribe it. "
                              "Example: --podcast \"Quellmore episode 400\". Episode number/title hints select the "
                              "episode; otherwise the latest is used. Ignores positional inputs."});
    arguments.option("--output-dir", outputDir_,
                     {.help = "Directory to write one transcript per input. Implies batch mode; created if missing. "
                              "When omitted with multiple inputs, the current directory is used."});
    arguments.option("-f,--format", format_, enumParser<TranscribeOutputFormat>(),
                     enumOption<TranscribeOutputFormat>(
                         "Output format: text, transcript, json, srt, vtt, dapt. srt/vtt emit timed subtitles; dapt "
                         "emits a structured W3C original transcript. Pair with --output-dir to write one file per "
                         "input."));
    // The values of --mode, --downloaded-audio and --media-audio-quality are
    // in their help texts only: help does not list them again.
    arguments.option("--mode", mode_, enumParser<TranscribeMode>(),
                     {.help = "Processing mode: raw, clean, app-default."});
    arguments.option("--engine", engine_, enumParser<TranscribeSpeechEngine>(),
                     enumOption<TranscribeSpeechEngine>(
                         "Speech engine: app-default, parakeet, nemotron, whisper, cohere. Parakeet is the local "
                         "default; app-default follows the saved GUI preference."));
    arguments.option("--language", language_,
                     {.help = "Language hint for Nemotron, Whisper, or Cohere, such as ko, en, or en-US. Cohere "
                              "requires a supported language; Parakeet and the English-only Nemotron build ignore "
                              "this flag."});
    arguments.option("--parakeet-model", parakeetModel_, enumParser<TranscribeParakeetModel>(),
                     enumOption<TranscribeParakeetModel>(
                         "Parakeet build: app-default, v3 (English + supported European languages), v2 (English "
                         "word timestamps), unified (readable English with word timestamps), vimbrel (multilingual "
                         "preview). app-default follows the saved preference; ignored for Nemotron, Cohere, and "
                         "Whisper."));
    arguments.option("--nemotron-model", nemotronModel_, enumParser<TranscribeNemotronModel>(),
                     enumOption<TranscribeNemotronModel>(
                         "Nemotron Beta build: app-default, multilingual-1120ms, english-1120ms. app-default follows "
                         "the saved preference; ignored for Parakeet, Cohere, and Whisper. The English build ignores "
                         "--language."));
    arguments.option("--downloaded-audio", downloadedAudio_, enumParser<DownloadedAudioPolicy>(),
                     {.help = "Downloaded media retention: app-default, keep, delete."});
    arguments.option("--media-audio-quality", mediaAudioQuality_, enumParser<YouTubeAudioQualityOption>(),
                     {.help = "Downloaded media audio quality: app-default, m4a, best-available."});
    arguments.option("--youtube-audio-quality", legacyYouTubeAudioQuality_, enumParser<YouTubeAudioQualityOption>(),
                     {.hidden = true});
    arguments.option("--database", database_, {.help = "Path to SQLite database file (defaults to the app database)."});
    arguments.option("--speaker-detection", speakerDetection_, enumParser<SpeakerDetectionOption>(),
                     enumOption<SpeakerDetectionOption>(
                         "Speaker detection: app-default, on, off. Default: app-default, which follows the saved "
                         "GUI/CLI preference. Automatic detection supports up to eight speakers; use count "
                         "constraints for larger groups."));
    arguments.option("--speaker-count", speakerCount_,
                     {.help = "Exact speaker count for this run. Mutually exclusive with --speaker-min/--speaker-max; "
                              "implies speaker detection for app-default."});
    arguments.option("--speaker-min", speakerMin_,
                     {.help = "Minimum speaker count for this run. Can be combined with --speaker-max; implies "
                              "speaker detection for app-default."});
    arguments.option("--speaker-max", speakerMax_,
                     {.help = "Maximum speaker count for this run. Can be combined with --speaker-min; implies "
                              "speaker detection for app-default."});
    arguments.flag("--no-diarize", noDiarize_, {.help = "Compatibility alias for --speaker-detection off."});
    arguments.flag("--no-history", noHistory_,
                   {.help = "Do not save the completed transcription to Tolvane history. Downloaded media is "
                            "temporary."});
}

std::optional<std::string> TranscribeCommand::normalizedPodcastQuery() const {
    if (!podcast_) return std::nullopt;
    std::string query = trimmedInput(*podcast_);
    if (query.empty()) return std::nullopt;
    return query;
}

YouTubeAudioQualityOption TranscribeCommand::effectiveMediaAudioQuality() const {
    if (mediaAudioQuality_) return *mediaAudioQuality_;
    if (legacyYouTubeAudioQuality_) return *legacyYouTubeAudioQuality_;
    return YouTubeAudioQualityOption::appDefault;
}

void TranscribeCommand::validate() {
    const auto query = normalizedPodcastQuery();
    if (inputs_.empty() && !query) {
        throw ValidationError("Provide at least one file path, folder, media URL, or --podcast search query to "
                              "transcribe.");
    }
    if (noHistory_ && downloadedAudio_ == DownloadedAudioPolicy::keep) {
        throw ValidationError("--no-history cannot be combined with --downloaded-audio keep.");
    }
    if (mediaAudioQuality_ && legacyYouTubeAudioQuality_) {
        throw ValidationError("--media-audio-quality and --youtube-audio-quality cannot be combined.");
    }
    if (audioTrack_) {
        if (*audioTrack_ < 1) throw ValidationError("--audio-track must be at least 1.");
        bool remote = query.has_value();
        for (const auto& input : inputs_) {
            if (remote) break;
            const std::string text = trimmedInput(input);
            remote = !text.empty() && isLink(text);
        }
        if (remote) throw ValidationError("--audio-track is supported only for local files and folders.");
    }
    if (speakerCount_ || speakerMin_ || speakerMax_) {
        if (noDiarize_) throw ValidationError("--no-diarize cannot be combined with speaker count constraints.");
        if (speakerDetection_ == SpeakerDetectionOption::off) {
            throw ValidationError("--speaker-detection off cannot be combined with speaker count constraints.");
        }
        if (speakerCount_ && *speakerCount_ < 1) throw ValidationError("--speaker-count must be at least 1.");
        if (speakerMin_ && *speakerMin_ < 1) throw ValidationError("--speaker-min must be at least 1.");
        if (speakerMax_ && *speakerMax_ < 1) throw ValidationError("--speaker-max must be at least 1.");
        if (speakerCount_ && (speakerMin_ || speakerMax_)) {
            throw ValidationError("--speaker-count cannot be combined with --speaker-min or --speaker-max.");
        }
        if (speakerMin_ && speakerMax_ && *speakerMin_ > *speakerMax_) {
            throw ValidationError("--speaker-min cannot be greater than --speaker-max.");
        }
    }
}

CLITelemetry::OperationMetadata TranscribeCommand::cliTelemetryMetadata() const {
    ObservabilityInputKind kind = ObservabilityInputKind::podcast;
    if (!normalizedPodcastQuery()) kind = telemetryInputKind(inputs_.empty() ? std::string() : inputs_.front());
    return {.command = "transcribe",
            .subcommand = std::nullopt,
            .inputKind = kind,
            .outputFormat = std::string(rawValue(format_)),
            .json = format_ == TranscribeOutputFormat::json,
            .suppressEvent = false};
}

// ---------------------------------------------------------------- inputs and names

std::vector<std::string> TranscribeCommand::expandInputs(const std::vector<std::string>& inputs) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    const auto add = [&](std::string item) {
        if (seen.insert(item).second) result.push_back(std::move(item));
    };
    for (const auto& input : inputs) {
        const std::string trimmed = trimmedInput(input);
        if (!trimmed.empty() && isLink(trimmed)) {
            add(trimmed);
            continue;
        }
        const fs::path path = platform::standardizedPath(fs::absolute(expandedPath(input)));
        std::error_code error;
        if (fs::is_directory(path, error)) {
            for (const auto& file : AudioFileEnumerator::expand({path}, AudioFileEnumerator::defaultMaxFiles).files) {
                add(file.string());
            }
            continue;
        }
        add(path.string());
    }
    return result;
}

std::optional<std::string> TranscribeCommand::downloadableURLInput(std::string_view input) {
    std::string trimmed = trimmedInput(input);
    if (trimmed.empty() || !isLink(trimmed)) return std::nullopt;
    return trimmed;
}

ObservabilityInputKind TranscribeCommand::telemetryInputKind(std::string_view input) {
    const std::string trimmed = trimmedInput(input);
    if (!trimmed.empty()) {
        if (PodcastURLValidator::extractCollectionID(trimmed)) return ObservabilityInputKind::podcast;
        if (YouTubeURLValidator::extractVideoID(trimmed)) return ObservabilityInputKind::youtube;
        if (DownloadableMediaURLValidator::isDownloadableMediaURL(trimmed)) return ObservabilityInputKind::media;
    }
    return Observability::inputKind(expandedPath(std::string(input))).value_or(ObservabilityInputKind::unknown);
}

std::string TranscribeCommand::displayNameForMediaURL(std::string_view url) {
    const std::string trimmed = trimmedInput(url);
    return trimmed.substr(0, trimmed.find_first_of("?#"));
}

std::string TranscribeCommand::sanitizedBasename(std::string_view fileName) {
    const std::string name(fileName);
    std::string base = name;
    const fs::path asPath(name);
    if (asPath.has_extension() && isSupportedExtension(lowerExtension(asPath))) {
        base = name.substr(0, name.size() - asPath.extension().string().size());
    }
    if (base.empty()) base = name;
    std::string cleaned = platform::replacingForbiddenFileNameCharacters(base, '_', "*?\"<>|");
    cleaned = trimmedInput(cleaned);
    if (cleaned.empty()) return "transcript";
    // Room for "-NNNN" and the longest extension (".dapt.xml").
    return platform::utf8PrefixWithinBytes(cleaned, platform::maximumFileNameBytes - 5 - 9);
}

void TranscribeCommand::validateAudioTrackOrdinal(std::int64_t ordinal, const std::vector<AudioTrackDescriptor>& tracks,
                                                  const std::string& fileName) {
    for (const auto& track : tracks) {
        if (track.ordinal == ordinal) return;
    }
    if (tracks.empty()) throw ValidationError(fileName + " has no audio tracks.");
    throw ValidationError("--audio-track " + std::to_string(ordinal + 1) + " is unavailable for " + fileName + " (" +
                          std::to_string(tracks.size()) + " audio tracks).");
}

// ---------------------------------------------------------------- engine checks

void TranscribeCommand::validateCohereLanguageOverride(const std::optional<std::string>& language,
                                                       const SpeechEngineSelection& speechEngine) {
    if (speechEngine.engine != SpeechEnginePreference::cohere || !language) return;
    const auto codes = SpeechEngineCapabilityRegistry::capabilities(SpeechEngineVariantKey::cohere())
                           .supportedLanguages.supportedLanguageCodes.value_or(std::vector<std::string>{});
    const auto normalized = SpeechEnginePreferences::normalizeCohereLanguage(language);
    for (const auto& code : codes) {
        if (normalized == code) return;
    }
    std::string list;
    for (const auto& code : codes) {
        if (!list.empty()) list += ", ";
        list += code;
    }
    throw ValidationError("Invalid value for --language with Cohere: '" + *language + "'. " +
                          "Cohere has no auto-detect; use one of: " + list + ".");
}

// ---------------------------------------------------------------- renderings

std::string TranscribeCommand::transcriptOutput(const Transcription& t) {
    for (const auto* candidate : {&t.cleanTranscript, &t.rawTranscript}) {
        if (!*candidate) continue;
        std::string text = trimmedInput(**candidate);
        if (!text.empty()) return text;
    }
    return {};
}

std::map<std::string, std::string> TranscribeCommand::speakerLabelMap(const std::vector<SpeakerInfo>& speakers) {
    std::map<std::string, std::string> labels;
    for (const auto& speaker : speakers) labels.emplace(speaker.id, speaker.label);
    return labels;
}

std::string TranscribeCommand::plainTextOutput(const Transcription& t) {
    std::vector<std::string> lines = headerLines(t, false);
    if (usesSpeakerMode(t)) {
        const auto labels = speakerLabelMap(*t.speakers);
        std::string paragraph;
        std::optional<std::string> lastSpeaker;
        const auto close = [&] {
            if (paragraph.empty()) return;
            lines.push_back(trimmedSpacesAndTabs(paragraph));
            paragraph.clear();
        };
        for (const auto& word : *t.wordTimestamps) {
            if (word.speakerId && word.speakerId != lastSpeaker) {
                close();
                if (const auto label = labels.find(*word.speakerId); label != labels.end()) {
                    lines.emplace_back();
                    lines.push_back(label->second + ":");
                }
                lastSpeaker = word.speakerId;
            }
            paragraph += word.word + " ";
        }
        close();
    } else {
        lines.push_back(transcriptBody(t));
    }
    if (hasWords(t)) {
        lines.emplace_back();
        lines.emplace_back("--- Word Timestamps ---");
        for (auto& line : wordTimestampLines(t)) lines.push_back(std::move(line));
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

std::string TranscribeCommand::printedTextOutput(const Transcription& t) {
    std::string out;
    for (const auto& line : headerLines(t, true)) out += line + "\n";
    if (usesSpeakerMode(t)) {
        const auto labels = speakerLabelMap(*t.speakers);
        std::optional<std::string> lastSpeaker;
        for (const auto& word : *t.wordTimestamps) {
            if (word.speakerId && word.speakerId != lastSpeaker) {
                if (const auto label = labels.find(*word.speakerId); label != labels.end()) {
                    out += "\n" + terminalSafeText(label->second) + ":\n";
                }
                lastSpeaker = word.speakerId;
            }
            out += word.word + " ";
        }
        out += "\n";
    } else {
        out += transcriptBody(t) + "\n";
    }
    out += "\n";
    if (hasWords(t)) {
        out += "--- Word Timestamps ---\n";
        for (const auto& line : wordTimestampLines(t)) out += line + "\n";
    }
    return out;
}

std::string_view TranscribeCommand::fileExtension(TranscribeOutputFormat format) {
    switch (format) {
    case TranscribeOutputFormat::text:
    case TranscribeOutputFormat::transcript:
        return "txt";
    case TranscribeOutputFormat::json:
        return "json";
    case TranscribeOutputFormat::srt:
        return "srt";
    case TranscribeOutputFormat::vtt:
        return "vtt";
    case TranscribeOutputFormat::dapt:
        return "dapt.xml";
    }
    return "txt";
}

std::string TranscribeCommand::fileContent(const Transcription& t, TranscribeOutputFormat format) {
    const ExportService exporter;
    switch (format) {
    case TranscribeOutputFormat::text:
        return plainTextOutput(t);
    case TranscribeOutputFormat::transcript:
        return transcriptOutput(t);
    case TranscribeOutputFormat::json:
        return cliJSONEncoder().encode(t.toJSON(cliJSONEncoder()));
    case TranscribeOutputFormat::srt:
        return exporter.formatSRT(t);
    case TranscribeOutputFormat::vtt:
        return exporter.formatVTT(t);
    case TranscribeOutputFormat::dapt:
        return exporter.formatDAPT(t);
    }
    return {};
}

fs::path TranscribeCommand::writeNewFile(const fs::path& folder, const std::string& base, std::string_view extension,
                                         const std::string& content) {
    for (int attempt = 1;; ++attempt) {
        const std::string suffix = attempt == 1 ? std::string() : std::string("-").append(std::to_string(attempt));
        const fs::path candidate = folder / (base + suffix + "." + std::string(extension));
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw std::system_error(errno, std::generic_category(), "Could not create " + candidate.string());
        }
        try {
            platform::writeAll(fd, std::string_view(content), candidate);
        } catch (...) {
            ::close(fd);
            std::error_code ignored;
            fs::remove(candidate, ignored);
            throw;
        }
        if (::close(fd) != 0) {
            const int error = errno;
            std::error_code ignored;
            fs::remove(candidate, ignored);
            throw std::system_error(error, std::generic_category(), "Could not write " + candidate.string());
        }
        return candidate;
    }
}

// ---------------------------------------------------------------- run

// What the options ask of the engine: "app-default" asks for the saved choice.
SpeechEngineRequest TranscribeCommand::speechEngineRequest() const {
    SpeechEngineRequest request;
    switch (engine_) {
    case TranscribeSpeechEngine::appDefault:
        break;
    case TranscribeSpeechEngine::parakeet:
        request.engine = SpeechEnginePreference::parakeet;
        break;
    case TranscribeSpeechEngine::nemotron:
        request.engine = SpeechEnginePreference::nemotron;
        break;
    case TranscribeSpeechEngine::whisper:
        request.engine = SpeechEnginePreference::whisper;
        break;
    case TranscribeSpeechEngine::cohere:
        request.engine = SpeechEnginePreference::cohere;
        break;
    }
    request.language = language_;
    if (parakeetModel_ != TranscribeParakeetModel::appDefault) {
        request.parakeetModelVariant = fromRaw<ParakeetModelVariant>(rawValue(parakeetModel_))
                                           .value_or(SpeechEnginePreferences::defaultParakeetModelVariant);
    }
    switch (nemotronModel_) {
    case TranscribeNemotronModel::appDefault:
        break;
    case TranscribeNemotronModel::multilingual:
        request.nemotronModelVariant = NemotronModelVariant::multilingual1120;
        break;
    case TranscribeNemotronModel::english:
        request.nemotronModelVariant = NemotronModelVariant::english1120;
        break;
    }
    return request;
}

// What the options ask of the run: every "app-default" takes the saved preference.
TranscriptionRunRequest TranscribeCommand::transcriptionRunRequest(const SpeechEngineChoice& engine) const {
    TranscriptionRunRequest request;
    request.engine = engine;
    request.speakerConstraint = speakerConstraint(speakerCount_, speakerMin_, speakerMax_);
    if (noDiarize_ || speakerDetection_ == SpeakerDetectionOption::off) {
        request.speakerDetection = false;
    } else if (speakerDetection_ == SpeakerDetectionOption::on || request.speakerConstraint) {
        request.speakerDetection = true;
    }
    switch (mode_) {
    case TranscribeMode::raw:
        request.processingMode = Dictation::ProcessingMode::raw;
        break;
    case TranscribeMode::clean:
        request.processingMode = Dictation::ProcessingMode::clean;
        break;
    case TranscribeMode::appDefault:
        break;
    }
    switch (effectiveMediaAudioQuality()) {
    case YouTubeAudioQualityOption::m4a:
        request.mediaAudioQuality = YouTubeAudioQuality::m4a;
        break;
    case YouTubeAudioQualityOption::bestAvailable:
        request.mediaAudioQuality = YouTubeAudioQuality::bestAvailable;
        break;
    case YouTubeAudioQualityOption::appDefault:
        break;
    }
    if (downloadedAudio_ != DownloadedAudioPolicy::appDefault) {
        request.keepDownloadedAudio = downloadedAudio_ == DownloadedAudioPolicy::keep;
    }
    request.transient = noHistory_;
    return request;
}

std::unique_ptr<TranscriptionRun> TranscribeCommand::startRun(AppStack& app) const {
    // The library opens first: its failures come before the engine's.
    (void)app.database();
    const SpeechEngineChoice engine = app.chooseSpeechEngine(speechEngineRequest());
    if (engine.fallbackNotice) printErr(*engine.fallbackNotice);
    if (engine.memoryShortfall) throw ValidationError(*engine.memoryShortfall);
    validateCohereLanguageOverride(language_, engine.selection);
    if (engine.languageIgnored) printErr(std::string(englishNemotronLanguageNote));
    return app.transcriptionRun(transcriptionRunRequest(engine));
}

void TranscribeCommand::run() {
    const bool json = format_ == TranscribeOutputFormat::json;
    // SIGINT and SIGTERM cancel the run; the program then ends with 128 + the
    // signal, after the run's child processes, scratch files and row are done with.
    const platform::InterruptSignals interrupts;
    stop_ = interrupts.stopToken();
    try {
        const auto query = normalizedPodcastQuery();
        std::vector<std::string> trimmedInputs;
        for (const auto& input : inputs_) {
            std::string text = trimmedInput(input);
            if (!text.empty()) trimmedInputs.push_back(std::move(text));
        }
        const std::vector<std::string> prepared = expandInputs(trimmedInputs);
        const bool batch = !query && (prepared.size() >= 2 || outputDir_.has_value());

        StandardOutputRedirection redirection(2);
        std::optional<Transcription> emission;
        std::exception_ptr failure;
        try {
            if (!query && prepared.empty()) throw ValidationError(std::string(noInputsMessage));
            // A folder that cannot take the files fails before any work.
            if (outputDir_) (void)prepareOutputDir();
            // Every scratch file of the run lives in its own folder, removed
            // when the run ends however it ends; the folders of runs whose
            // process is gone go first.
            const platform::ScratchRun scratch;
            CLISharedServices services(database_);
            auto run = startRun(services.app());
            try {
                if (query) {
                    Transcription done = withStandardOutputRedirectedToStandardError(
                        [&] { return transcribePodcastQuery(*query, *run); });
                    if (outputDir_) {
                        const fs::path folder = prepareOutputDir();
                        const fs::path written = writeOutputFile(folder, done);
                        printErr("  → " + written.string());
                    } else {
                        emission = std::move(done);
                    }
                } else if (!batch) {
                    emission = withStandardOutputRedirectedToStandardError(
                        [&] { return transcribeOne(prepared.front(), *run); });
                } else {
                    withStandardOutputRedirectedToStandardError([&] { runBatch(prepared, *run); });
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // Ending the run shuts its speech client down.
            run.reset();
        } catch (...) {
            failure = std::current_exception();
        }

        try {
            redirection.restore();
        } catch (const std::exception& error) {
            if (!failure) throw;
            printErr(std::string("Warning: failed to restore stdout after transcribe failure: ") + error.what());
        }
        if (const auto signal = interrupts.received()) throw ExitCode(128 + *signal);
        if (failure) std::rethrow_exception(failure);
        if (emission) emitTranscription(*emission);
    } catch (const ExitCode&) {
        throw;
    } catch (const CleanExit&) {
        throw;
    } catch (...) {
        rethrowWithOptionalJSONEnvelope(std::current_exception(), json);
    }
}

Transcription TranscribeCommand::transcribeOne(const std::string& input, TranscriptionRun& run) {
    TranscriptionService& service = run.service();
    ProgressPrinter progress(false);
    (void)run.takeSpeakerDetectionFailure();
    if (const auto link = downloadableURLInput(input)) {
        Transcription done = withProgress(progress, [&](const TranscriptionProgressCallback& onProgress) {
            return noHistory_ ? service.transcribeURLTransient(*link, onProgress, stop_)
                              : service.transcribeURL(*link, onProgress, stop_);
        });
        reportSkippedSpeakerDetection(run);
        return done;
    }
    const fs::path file = platform::standardizedPath(fs::absolute(expandedPath(input)));
    std::error_code error;
    if (!fs::exists(file, error)) {
        // The file may well be there: a path the system cannot open is
        // reported as too long, not as missing.
        if (error == std::errc::filename_too_long) throw CLIError::pathTooLong(file.string());
        throw CLIError::fileNotFound(file.string());
    }
    const std::string extension = lowerExtension(file);
    if (!isSupportedExtension(extension)) throw CLIError::unsupportedFormat(extension);
    std::optional<std::int64_t> ordinal;
    if (audioTrack_) {
        ordinal = *audioTrack_ - 1;
        validateAudioTrackOrdinal(*ordinal, service.audioTracks(file, stop_), file.filename().string());
    }
    printErr("Transcribing " + terminalSafeText(file.filename().string()) + " with " +
             std::string(rawValue(run.speechEngine())) + "...");
    const auto source = TelemetryTranscriptionSource::file;
    try {
        Transcription done = withProgress(progress, [&](const TranscriptionProgressCallback& onProgress) {
            if (ordinal) {
                return noHistory_ ? service.transcribeTransient(file, source, *ordinal, onProgress, stop_)
                                  : service.transcribe(file, source, *ordinal, onProgress, stop_);
            }
            return noHistory_ ? service.transcribeTransient(file, source, onProgress, stop_)
                              : service.transcribe(file, source, onProgress, stop_);
        });
        reportSkippedSpeakerDetection(run);
        return done;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // A first run that could not fetch its model says so, and where the
        // model belongs, instead of the bare network error. Only a failure
        // while the model was being prepared is the download's: every other
        // step (the conversion before it, the recognition and saving after
        // it) keeps its own error.
        if (progress.lastStep() != TranscriptionProgress::Kind::preparingSpeechModel) throw;
        if (!run.modelFolderToDownload() || run.speechModelsCached()) throw;
        throw SpeechModelDownloadError(*run.modelFolderToDownload(), error.what());
    }
}

void TranscribeCommand::reportSkippedSpeakerDetection(TranscriptionRun& run) {
    const auto failure = run.takeSpeakerDetectionFailure();
    if (!failure) return;
    printErr(speakersNotIdentifiedNotice(*failure));
}

std::string TranscribeCommand::speakersNotIdentifiedNotice(std::string_view reason) {
    std::string notice = "Speakers were not identified: ";
    notice += platform::trimmed(reason);
    if (!notice.ends_with('.')) notice += '.';
    notice += " Speaker detection downloads its models on first use: connect to the network and run again, or "
              "pass --speaker-detection off to skip it.";
    return notice;
}

Transcription TranscribeCommand::transcribePodcastQuery(const std::string& query, TranscriptionRun& run) {
    TranscriptionService& service = run.service();
    printErr("Searching Apple Podcasts for: " + query);
    ProgressPrinter progress(true);
    (void)run.takeSpeakerDetectionFailure();
    Transcription done = withProgress(progress, [&](const TranscriptionProgressCallback& onProgress) {
        return noHistory_ ? service.transcribePodcastQueryTransient(query, onProgress, stop_)
                          : service.transcribePodcastQuery(query, onProgress, stop_);
    });
    reportSkippedSpeakerDetection(run);
    return done;
}

fs::path TranscribeCommand::prepareOutputDir() const {
    const fs::path folder = platform::standardizedPath(fs::absolute(outputDir_ ? expandedPath(*outputDir_)
                                                                               : fs::current_path()));
    std::error_code error;
    if (!fs::is_directory(folder, error) && fs::exists(folder, error)) {
        throw ValidationError("--output-dir must name a folder, but " + folder.string() + " is a file.");
    }
    fs::create_directories(folder, error);
    if (error == std::errc::not_a_directory) {
        throw ValidationError("--output-dir must name a folder, but a part of " + folder.string() + " is a file.");
    }
    if (error) {
        throw ValidationError("Could not create the --output-dir folder " + folder.string() + ": " + error.message() +
                              ".");
    }
    return folder;
}

fs::path TranscribeCommand::writeOutputFile(const fs::path& folder, const Transcription& done) const {
    try {
        return writeNewFile(folder, sanitizedBasename(done.fileName), fileExtension(format_), fileContent(done, format_));
    } catch (const std::exception& error) {
        // The transcription itself went well: say what became of it.
        std::string reason = error.what();
        if (noHistory_) throw std::runtime_error("The file was not written: " + reason);
        throw std::runtime_error("The transcript was saved to your library (id " + done.id.uuidString() +
                                 "), but the file was not written: " + reason);
    }
}

void TranscribeCommand::runBatch(const std::vector<std::string>& inputs, TranscriptionRun& run) {
    const fs::path folder = prepareOutputDir();
    std::int64_t ok = 0;
    std::int64_t failed = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        const std::string name =
            downloadableURLInput(input) ? displayNameForMediaURL(input) : fs::path(input).filename().string();
        std::string counter = "[";
        counter += std::to_string(i + 1);
        counter += '/';
        counter += std::to_string(inputs.size());
        printErr(counter + "] " + terminalSafeText(name));
        try {
            const Transcription done = transcribeOne(input, run);
            const fs::path written = writeOutputFile(folder, done);
            printErr("  → " + written.string());
            ++ok;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            printErr("  ✗ " + std::string(error.what()));
            ++failed;
        }
    }
    if (failed == 0) {
        printErr("Done: " + std::to_string(ok) + " transcribed → " + folder.string());
        return;
    }
    printErr("Done: " + std::to_string(ok) + " ok, " + std::to_string(failed) + " failed → " + folder.string());
    throw CLIBatchError::someFailed(ok, failed);
}

void TranscribeCommand::emitTranscription(const Transcription& transcription) const {
    switch (format_) {
    case TranscribeOutputFormat::text: {
        const std::string text = printedTextOutput(transcription);
        std::fwrite(text.data(), 1, text.size(), stdout);
        break;
    }
    case TranscribeOutputFormat::transcript:
        printOut(transcriptOutput(transcription));
        break;
    case TranscribeOutputFormat::json:
        printJSON(transcription.toJSON(cliJSONEncoder()));
        break;
    case TranscribeOutputFormat::srt:
    case TranscribeOutputFormat::vtt:
    case TranscribeOutputFormat::dapt: {
        const std::string text = fileContent(transcription, format_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        break;
    }
    }
    std::fflush(stdout);
    if (noHistory_ || (format_ != TranscribeOutputFormat::text && format_ != TranscribeOutputFormat::transcript)) {
        return;
    }
    const std::string id = transcription.id.uuidString();
    printErr("");
    printErr("Saved to your library (id " + id + ").");
    printErr("Turn it into a file: tolvane-cli export " + id + " --format vtt" + "   (or srt, dapt, txt, markdown, json)");
}

}  // namespace tolvane
