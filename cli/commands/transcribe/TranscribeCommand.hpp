#pragma once
// `tolvane-cli transcribe`: local media files, folders of media, media links
// and podcast searches into transcripts.
//
// One input prints its result on standard output in the chosen format; two or
// more inputs, or `--output-dir`, write one file per input instead (a batch,
// which goes on past failed inputs and fails at the end when any failed).
// While the core works, standard output points at standard error, so only the
// payload reaches standard output; progress lines go to standard error, each
// printed once.
//
// The static helpers below are the command's pure pieces (input expansion,
// names, renderings, the `--language` check); `run()` turns the options into
// a transcription run of the command's application stack (core/app) and
// strings them together.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "cli/runner/CLITelemetry.hpp"
#include "cli/runner/ParsableCommand.hpp"
#include "core/media/AudioTrackDescriptor.hpp"
#include "core/speechengine/SpeechEngineSelection.hpp"
#include "core/transcription/Transcription.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class AppStack;
class TranscriptionRun;
class TranscriptionService;
struct SpeechEngineChoice;
struct SpeechEngineRequest;
struct TranscriptionRunRequest;

enum class TranscribeMode { raw, clean, appDefault };
constexpr auto enumTable(TranscribeMode) {
    using enum TranscribeMode;
    return enumRawValues<TranscribeMode>({{raw, "raw"}, {clean, "clean"}, {appDefault, "app-default"}});
}

enum class TranscribeOutputFormat { text, transcript, json, srt, vtt, dapt };
constexpr auto enumTable(TranscribeOutputFormat) {
    using enum TranscribeOutputFormat;
    return enumRawValues<TranscribeOutputFormat>(
        {{text, "text"}, {transcript, "transcript"}, {json, "json"}, {srt, "srt"}, {vtt, "vtt"}, {dapt, "dapt"}});
}

enum class TranscribeSpeechEngine { appDefault, parakeet, nemotron, whisper, cohere };
constexpr auto enumTable(TranscribeSpeechEngine) {
    using enum TranscribeSpeechEngine;
    return enumRawValues<TranscribeSpeechEngine>({{appDefault, "app-default"},
                                                  {parakeet, "parakeet"},
                                                  {nemotron, "nemotron"},
                                                  {whisper, "whisper"},
                                                  {cohere, "cohere"}});
}

enum class TranscribeParakeetModel { appDefault, v3, v2, unified, vimbrel };
constexpr auto enumTable(TranscribeParakeetModel) {
    using enum TranscribeParakeetModel;
    return enumRawValues<TranscribeParakeetModel>(
        {{appDefault, "app-default"}, {v3, "v3"}, {v2, "v2"}, {unified, "unified"}, {vimbrel, "vimbrel"}});
}

enum class TranscribeNemotronModel { appDefault, multilingual, english };
constexpr auto enumTable(TranscribeNemotronModel) {
    using enum TranscribeNemotronModel;
    return enumRawValues<TranscribeNemotronModel>(
        {{appDefault, "app-default"}, {multilingual, "multilingual-1120ms"}, {english, "english-1120ms"}});
}

enum class DownloadedAudioPolicy { appDefault, keep, remove };
constexpr auto enumTable(DownloadedAudioPolicy) {
    using enum DownloadedAudioPolicy;
    return enumRawValues<DownloadedAudioPolicy>({{appDefault, "app-default"}, {keep, "keep"}, {remove, "delete"}});
}

enum class YouTubeAudioQualityOption { appDefault, m4a, bestAvailable };
constexpr auto enumTable(YouTubeAudioQualityOption) {
    using enum YouTubeAudioQualityOption;
    return enumRawValues<YouTubeAudioQualityOption>(
        {{appDefault, "app-default"}, {m4a, "m4a"}, {bestAvailable, "best-available"}});
}

enum class SpeakerDetectionOption { appDefault, on, off };
constexpr auto enumTable(SpeakerDetectionOption) {
    using enum SpeakerDetectionOption;
    return enumRawValues<SpeakerDetectionOption>({{appDefault, "app-default"}, {on, "on"}, {off, "off"}});
}

// The error that ends a batch in which some inputs failed.
class CLIBatchError final : public Error {
public:
    CLIBatchError(std::int64_t ok, std::int64_t failed) : ok_(ok), failed_(failed) {}
    static CLIBatchError someFailed(std::int64_t ok, std::int64_t failed) { return {ok, failed}; }

    [[nodiscard]] std::int64_t ok() const { return ok_; }
    [[nodiscard]] std::int64_t failed() const { return failed_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLIBatchError"; }
    [[nodiscard]] std::string caseName() const override { return "someFailed"; }
    bool operator==(const CLIBatchError&) const = default;

private:
    std::int64_t ok_;
    std::int64_t failed_;
};

// A transcription that failed while its speech model was still missing: the
// model download is what failed.
class SpeechModelDownloadError final : public Error {
public:
    SpeechModelDownloadError(std::filesystem::path modelFolder, std::string reason)
        : modelFolder_(std::move(modelFolder)), reason_(std::move(reason)) {}
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SpeechModelDownloadError"; }
    [[nodiscard]] std::string caseName() const override { return "downloadFailed"; }

private:
    std::filesystem::path modelFolder_;
    std::string reason_;
};

class TranscribeCommand final : public ParsableCommand, public CLITelemetryMetadataProviding {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;
    void run() override;
    [[nodiscard]] CLITelemetry::OperationMetadata cliTelemetryMetadata() const override;

    // The trimmed `--podcast` value; none when absent or blank.
    [[nodiscard]] std::optional<std::string> normalizedPodcastQuery() const;
    [[nodiscard]] YouTubeAudioQualityOption effectiveMediaAudioQuality() const;

    // ---------------------------------------------------------------- inputs and names

    // The ordered, duplicate-free work list: links trimmed and unchanged, a
    // folder replaced by the media files inside it (at most 200 per folder),
    // anything else as the absolute, standardised, tilde-expanded path.
    [[nodiscard]] static std::vector<std::string> expandInputs(const std::vector<std::string>& inputs);
    // The trimmed input when it is a podcast, video or other downloadable link.
    [[nodiscard]] static std::optional<std::string> downloadableURLInput(std::string_view input);
    [[nodiscard]] static ObservabilityInputKind telemetryInputKind(std::string_view input);
    // The trimmed link up to its first "?" or "#".
    [[nodiscard]] static std::string displayNameForMediaURL(std::string_view url);
    // A file name without a media extension, unsafe characters as "_",
    // trimmed, "transcript" when nothing is left, cut to leave room for the
    // longest suffix and extension within a 255-byte file name.
    [[nodiscard]] static std::string sanitizedBasename(std::string_view fileName);
    // Throws ValidationError unless a track has `ordinal` (0-based).
    static void validateAudioTrackOrdinal(std::int64_t ordinal, const std::vector<AudioTrackDescriptor>& tracks,
                                          const std::string& fileName);

    // ---------------------------------------------------------------- engine checks

    // Throws ValidationError for a `--language` Cohere does not take.
    static void validateCohereLanguageOverride(const std::optional<std::string>& language,
                                               const SpeechEngineSelection& speechEngine);

    // ---------------------------------------------------------------- renderings

    [[nodiscard]] static std::string transcriptOutput(const Transcription& transcription);
    [[nodiscard]] static std::map<std::string, std::string> speakerLabelMap(const std::vector<SpeakerInfo>& speakers);
    // The text report, lines joined by "\n", no final line feed.
    [[nodiscard]] static std::string plainTextOutput(const Transcription& transcription);
    // The text report as the terminal shows it (see `run`).
    [[nodiscard]] static std::string printedTextOutput(const Transcription& transcription);
    // The content of a written file (or of standard output) for `format`.
    [[nodiscard]] static std::string fileContent(const Transcription& transcription, TranscribeOutputFormat format);
    // "txt", "json", "srt", "vtt" or "dapt.xml".
    [[nodiscard]] static std::string_view fileExtension(TranscribeOutputFormat format);
    // Creates `base.ext` (then `base-2.ext`, `base-3.ext`…) in `folder`
    // exclusively and writes `content`; a failed write removes the file.
    static std::filesystem::path writeNewFile(const std::filesystem::path& folder, const std::string& base,
                                              std::string_view extension, const std::string& content);
    // The one line that says speaker detection could not run, why (`reason`,
    // its error's message) and what to do about it.
    [[nodiscard]] static std::string speakersNotIdentifiedNotice(std::string_view reason);

private:
    // What the options ask of the engine and of the run; "app-default" asks nothing.
    [[nodiscard]] SpeechEngineRequest speechEngineRequest() const;
    [[nodiscard]] TranscriptionRunRequest transcriptionRunRequest(const SpeechEngineChoice& engine) const;
    // The stack's transcription run of the options: its engine checked, its
    // notes printed.
    [[nodiscard]] std::unique_ptr<TranscriptionRun> startRun(AppStack& app) const;
    Transcription transcribeOne(const std::string& input, TranscriptionRun& run);
    void runBatch(const std::vector<std::string>& inputs, TranscriptionRun& run);
    Transcription transcribePodcastQuery(const std::string& query, TranscriptionRun& run);
    // Prints the speaker notice when the run's speaker detection failed.
    static void reportSkippedSpeakerDetection(TranscriptionRun& run);
    // The output folder (`--output-dir`, else the current one), created when
    // missing; a ValidationError when it is a file or cannot be made.
    [[nodiscard]] std::filesystem::path prepareOutputDir() const;
    // writeNewFile of the transcription's output in `folder`; when the file
    // cannot be written, an error that also says the transcript is in the library.
    std::filesystem::path writeOutputFile(const std::filesystem::path& folder, const Transcription& done) const;
    void emitTranscription(const Transcription& transcription) const;

    std::vector<std::string> inputs_;
    std::optional<long long> audioTrack_;
    std::optional<std::string> podcast_;
    std::optional<std::string> outputDir_;
    TranscribeOutputFormat format_ = TranscribeOutputFormat::text;
    TranscribeMode mode_ = TranscribeMode::appDefault;
    TranscribeSpeechEngine engine_ = TranscribeSpeechEngine::parakeet;
    std::optional<std::string> language_;
    TranscribeParakeetModel parakeetModel_ = TranscribeParakeetModel::appDefault;
    TranscribeNemotronModel nemotronModel_ = TranscribeNemotronModel::appDefault;
    DownloadedAudioPolicy downloadedAudio_ = DownloadedAudioPolicy::appDefault;
    std::optional<YouTubeAudioQualityOption> mediaAudioQuality_;
    std::optional<YouTubeAudioQualityOption> legacyYouTubeAudioQuality_;
    std::optional<std::string> database_;
    SpeakerDetectionOption speakerDetection_ = SpeakerDetectionOption::appDefault;
    std::optional<long long> speakerCount_;
    std::optional<long long> speakerMin_;
    std::optional<long long> speakerMax_;
    bool noDiarize_ = false;
    bool noHistory_ = false;
    // Stopped by SIGINT or SIGTERM during the run.
    std::stop_token stop_;
};

}  // namespace tolvane
