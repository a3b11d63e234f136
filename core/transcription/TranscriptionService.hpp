#pragma once
// The one object through which a front end turns a media file (and, through
// the installed link roads, a media link or podcast episode) into a stored
// `Transcription`:
//
//     TranscriptionService service({.audioProcessor = std::make_shared<AudioProcessor>(),
//                                   .sttTranscriber = client,
//                                   .transcriptionRepo = repository,
//                                   .mediaMetadataExtractor = extractor,
//                                   .thumbnailCache = thumbnails},
//                                  {.processingMode = [&] { return prefs.processingMode(); }});
//     Transcription done = service.transcribe(file, TelemetryTranscriptionSource::file, onProgress, stop);
//
// A file run reads its pinned engine once, reads the file's metadata, saves a
// `processing` row (unless transient), converts the file to a speech-ready
// WAV, recognises it, optionally detects speakers, and completes the row:
// clean-up, optional language-model formatting, derived title and snippet,
// display segments, the save that keeps the user's own edits made meanwhile,
// the search lines, the run record and, for meetings, the artifact folder and
// automation hook. A failed run leaves the row `error` (with the error's
// description) or `cancelled`; a transient run stores nothing.
//
// Collaborators and settings are fixed at construction. Settings are closures
// read at the moment a run needs them, from any thread. The service keeps no
// mutable state, so calls may run concurrently on several threads; what must
// not overlap is serialised by the collaborators. Calls block the caller and
// take a `std::stop_token`; a stop request ends them with CancellationError.
// Progress callbacks may be called from any thread. Work that may outlive a
// call (a video frame thumbnail, the meeting automation hook) runs in the
// `BackgroundTasks` registry, under the run's operation context.

#include "core/capture/AudioProcessorProtocol.hpp"
#include "core/dictation/Dictation.hpp"
#include "core/foundation/Observability.hpp"
#include "core/media/AudioTrackDescriptor.hpp"
#include "core/speechengine/SpeechEngineSelection.hpp"
#include "core/stt/STTResult.hpp"
#include "core/text/CustomWord.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"
#include "core/transcription/DiarizationServiceProtocol.hpp"
#include "core/transcription/TranscriptionCompletionCollaborators.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionProgress.hpp"
#include "platform/log/Logger.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

namespace telemetry_cases {
struct TranscriptionOperation;
}

class BackgroundTasks;
class CustomWordRepositoryProtocol;
class LLMRunRecorder;
class LLMRunRepositoryProtocol;
class LLMServiceProtocol;
class MediaMetadataExtracting;
class PromptResultRepositoryProtocol;
class SegmentRepositoryProtocol;
class STTTranscribing;
class TextSnippetRepositoryProtocol;
class ThumbnailCaching;
class TranscriptionRepositoryProtocol;
class TranscriptionService;
struct MediaMetadata;

using TranscriptionProgressCallback = std::function<void(const TranscriptionProgress&)>;

// The telemetry identity of one run, made when it starts and carried to its end.
struct TranscriptionOperationContext {
    ObservabilityOperationContext operationContext;
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    std::optional<ObservabilityInputKind> inputKind{};
    // Lower-cased, without the dot.
    std::optional<std::string> mediaExtension{};
    std::optional<std::string> fileSizeBucket{};
    // The platform of a media link; none for files and meetings.
    std::optional<TelemetryURLPlatform> urlPlatform{};
};

// Media links are not available in this build: no link roads are installed.
class MediaLinksUnavailableError final : public Error {
public:
    static constexpr std::string_view message = "Media links are not available in this build.";
    [[nodiscard]] std::string description() const override { return std::string(message); }
    [[nodiscard]] std::string typeName() const override { return "MediaLinksUnavailableError"; }
    [[nodiscard]] std::string caseName() const override { return "unavailable"; }
    bool operator==(const MediaLinksUnavailableError&) const { return true; }
};

// The media-link and podcast roads: they resolve and download the audio and
// then run it through the service's pipeline (`TranscriptionService::transcribeAudio`).
class MediaLinkTranscribing {
public:
    struct LinkRequest {
        // As the caller gave it (not yet trimmed).
        std::string urlString{};
        bool persistResult = true;
        std::shared_ptr<DiarizationServiceProtocol> diarizationServiceOverride{};
        TranscriptionProgressCallback onProgress{};
    };
    struct PodcastQueryRequest {
        std::string query{};
        bool persistResult = true;
        TranscriptionProgressCallback onProgress{};
    };

    virtual ~MediaLinkTranscribing() = default;
    virtual Transcription transcribeURL(TranscriptionService& service, const LinkRequest& request,
                                        std::stop_token stop) = 0;
    virtual Transcription transcribePodcastQuery(TranscriptionService& service, const PodcastQueryRequest& request,
                                                 std::stop_token stop) = 0;
};

// User settings, each read when a run needs it. An absent closure takes the
// default given.
struct TranscriptionServiceSettings {
    // Default: raw.
    std::function<Dictation::ProcessingMode()> processingMode{};
    // Default: true.
    std::function<bool()> removeUmFiller{};
    // Default: false.
    std::function<bool()> shouldUseAIFormatter{};
    // Default: the built-in transcript clean-up prompt.
    std::function<std::string()> aiFormatterPromptTemplate{};
    // Default: false.
    std::function<bool()> shouldAutoGenerateMeetingTitles{};
    // Default: true.
    std::function<bool()> shouldKeepDownloadedAudio{};
    // Default: true.
    std::function<bool()> shouldDiarize{};
    // Default: whatever `shouldDiarize` answers at the time.
    std::function<bool()> shouldDiarizeMeetings{};
    // The engine pinned for file and link runs. Default: none (the
    // recogniser's current engine).
    std::function<std::optional<SpeechEngineSelection>()> fileSpeechEngineSelection{};
};

struct TranscriptionServiceDependencies {
    // Required.
    std::shared_ptr<AudioProcessorProtocol> audioProcessor{};
    // Required. When it is also a `SpeechEngineRoutedTranscribing` it takes a
    // per-run engine.
    std::shared_ptr<STTTranscribing> sttTranscriber{};
    // Required.
    std::shared_ptr<TranscriptionRepositoryProtocol> transcriptionRepo{};
    // None: search lines are not touched.
    std::shared_ptr<SegmentRepositoryProtocol> segmentRepo{};
    std::shared_ptr<KnowledgeLayerMutating> knowledgeLayerMutator{};
    // None: a meeting's artifact folder is written without prompt results.
    std::shared_ptr<PromptResultRepositoryProtocol> promptResultRepo{};
    // None: clean-up runs without custom words or snippets.
    std::shared_ptr<CustomWordRepositoryProtocol> customWordRepo{};
    std::shared_ptr<TextSnippetRepositoryProtocol> snippetRepo{};
    // None: no language-model formatting.
    std::shared_ptr<LLMServiceProtocol> llmService{};
    // The store of the run recorder; none records nothing.
    std::shared_ptr<LLMRunRepositoryProtocol> llmRunRepo{};
    // None: the link entry points fail with MediaLinksUnavailableError.
    std::shared_ptr<MediaLinkTranscribing> mediaLinks{};
    // None: no speakers unless a run brings its own service.
    std::shared_ptr<DiarizationServiceProtocol> diarizationService{};
    DiarizationServiceFactory diarizationServiceFactory{};
    // None: detected speakers are stored but words keep no speaker.
    std::shared_ptr<SpeakerMerging> speakerMerger{};
    // Required.
    std::shared_ptr<MediaMetadataExtracting> mediaMetadataExtractor{};
    // Required.
    std::shared_ptr<ThumbnailCaching> thumbnailCache{};
    // None: no artifact folder and no hook.
    std::shared_ptr<MeetingArtifactStoring> meetingArtifactStore{};
    std::shared_ptr<MeetingAutomationHookRunning> meetingAutomationHookRunner{};
    // None: meetings keep their title.
    std::shared_ptr<MeetingTitleGenerating> meetingTitleGenerator{};
    // Where background work is registered; null: `BackgroundTasks::shared()`.
    BackgroundTasks* backgroundTasks = nullptr;
};

// The file entry points: a caller holds this family of interfaces.
class AudioTrackSelectingTranscriptionService {
public:
    virtual ~AudioTrackSelectingTranscriptionService() = default;
    virtual std::vector<AudioTrackDescriptor> audioTracks(const std::filesystem::path& fileURL,
                                                          std::stop_token stop) = 0;
    virtual Transcription transcribe(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                                     std::int64_t audioTrackOrdinal, const TranscriptionProgressCallback& onProgress,
                                     std::stop_token stop) = 0;
    virtual Transcription transcribeTransient(const std::filesystem::path& fileURL,
                                              TelemetryTranscriptionSource source, std::int64_t audioTrackOrdinal,
                                              const TranscriptionProgressCallback& onProgress,
                                              std::stop_token stop) = 0;
};

class SpeakerConfiguredTranscriptionService {
public:
    virtual ~SpeakerConfiguredTranscriptionService() = default;
    virtual Transcription transcribe(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                                     std::optional<std::int64_t> audioTrackOrdinal,
                                     const SpeakerCountSelection& speakerSelection,
                                     const TranscriptionProgressCallback& onProgress, std::stop_token stop) = 0;
    virtual Transcription transcribeURL(const std::string& urlString, const SpeakerCountSelection& speakerSelection,
                                        const TranscriptionProgressCallback& onProgress, std::stop_token stop) = 0;
};

// The file and link requirements of the service's main interface.
class TranscriptionServiceProtocol {
public:
    virtual ~TranscriptionServiceProtocol() = default;
    virtual Transcription transcribe(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                                     const TranscriptionProgressCallback& onProgress, std::stop_token stop) = 0;
    virtual Transcription transcribeTransient(const std::filesystem::path& fileURL,
                                              TelemetryTranscriptionSource source,
                                              const TranscriptionProgressCallback& onProgress,
                                              std::stop_token stop) = 0;
    virtual Transcription transcribeURL(const std::string& urlString, const TranscriptionProgressCallback& onProgress,
                                        std::stop_token stop) = 0;
    virtual Transcription transcribeURLTransient(const std::string& urlString,
                                                 const TranscriptionProgressCallback& onProgress,
                                                 std::stop_token stop) = 0;

    // Source `file`, no progress.
    Transcription transcribe(const std::filesystem::path& fileURL,
                             TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file) {
        return transcribe(fileURL, source, {}, {});
    }
    Transcription transcribeTransient(const std::filesystem::path& fileURL,
                                      TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file) {
        return transcribeTransient(fileURL, source, {}, {});
    }
    Transcription transcribeURL(const std::string& urlString) { return transcribeURL(urlString, {}, {}); }
    Transcription transcribeURLTransient(const std::string& urlString) {
        return transcribeURLTransient(urlString, {}, {});
    }
};

class TranscriptionService final : public TranscriptionServiceProtocol,
                                   public AudioTrackSelectingTranscriptionService,
                                   public SpeakerConfiguredTranscriptionService {
public:
    // The extensions (lower case) whose files get a frame thumbnail when they
    // carry no artwork.
    static const std::vector<std::string_view>& videoExtensions();

    // Aborts when a required dependency is missing (a programming error).
    explicit TranscriptionService(TranscriptionServiceDependencies dependencies,
                                  TranscriptionServiceSettings settings = {});
    ~TranscriptionService() override;
    TranscriptionService(const TranscriptionService&) = delete;
    TranscriptionService& operator=(const TranscriptionService&) = delete;

    // ---- files
    using TranscriptionServiceProtocol::transcribe;
    using TranscriptionServiceProtocol::transcribeTransient;
    using TranscriptionServiceProtocol::transcribeURL;
    using TranscriptionServiceProtocol::transcribeURLTransient;

    Transcription transcribe(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                             const TranscriptionProgressCallback& onProgress, std::stop_token stop) override;
    Transcription transcribe(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                             std::int64_t audioTrackOrdinal, const TranscriptionProgressCallback& onProgress,
                             std::stop_token stop) override;
    Transcription transcribeTransient(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                                      const TranscriptionProgressCallback& onProgress, std::stop_token stop) override;
    Transcription transcribeTransient(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                                      std::int64_t audioTrackOrdinal, const TranscriptionProgressCallback& onProgress,
                                      std::stop_token stop) override;
    // Checks the selection before anything else (an invalid count leaves no
    // row, telemetry or progress), then runs with the service the factory
    // makes for it.
    Transcription transcribe(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                             std::optional<std::int64_t> audioTrackOrdinal,
                             const SpeakerCountSelection& speakerSelection,
                             const TranscriptionProgressCallback& onProgress, std::stop_token stop) override;
    // FFmpeg's listing of the file's audio tracks; AudioProcessorError::conversionFailed
    // with the tail of FFmpeg's output when FFmpeg cannot read the file.
    std::vector<AudioTrackDescriptor> audioTracks(const std::filesystem::path& fileURL, std::stop_token stop) override;

    // ---- media links and podcasts (through the installed link roads)
    Transcription transcribeURL(const std::string& urlString, const TranscriptionProgressCallback& onProgress,
                                std::stop_token stop) override;
    Transcription transcribeURLTransient(const std::string& urlString, const TranscriptionProgressCallback& onProgress,
                                         std::stop_token stop) override;
    Transcription transcribeURL(const std::string& urlString, const SpeakerCountSelection& speakerSelection,
                                const TranscriptionProgressCallback& onProgress, std::stop_token stop) override;
    Transcription transcribePodcastQuery(const std::string& query, const TranscriptionProgressCallback& onProgress,
                                         std::stop_token stop);
    Transcription transcribePodcastQueryTransient(const std::string& query,
                                                  const TranscriptionProgressCallback& onProgress,
                                                  std::stop_token stop);

    // ---- the pipeline, for the link roads
    struct AudioRun {
        std::filesystem::path fileURL{};
        TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
        STTJobKind sttJob = STTJobKind::fileTranscription;
        // Files downloaded for this run.
        std::vector<std::filesystem::path> tempFiles{};
        // Removes `tempFiles` when the run ends, successfully or not.
        bool cleanUpDownloadedFiles = true;
        bool persistResult = true;
        // With `persistResult`: a failure writes `error` or `cancelled` to the row.
        bool persistFailureStatus = true;
        // None: the recogniser's current engine.
        std::optional<SpeechEngineSelection> speechEngine{};
        std::shared_ptr<DiarizationServiceProtocol> diarizationServiceOverride{};
        TranscriptionProgressCallback onProgress{};
    };
    // Converts, recognises, detects speakers and completes `transcription`
    // (built, and when persisted saved, by the caller); returns the finished
    // row. Throws the failing stage's error unchanged.
    Transcription transcribeAudio(const AudioRun& run, Transcription& transcription,
                                  const TranscriptionOperationContext& operation, std::stop_token stop);
    // Stores embedded artwork under the id and waits for it; never throws
    // (a failure is logged).
    void cacheEmbeddedArtworkIfPresent(const MediaMetadata& metadata, const UUID& id);
    // The enabled custom words for a meeting's vocabulary; empty without a
    // custom-word store or when it cannot be read (logged). Never throws.
    [[nodiscard]] std::vector<CustomWord> fetchMeetingVocabulary() const;
    // Sends the `transcriptionOperation` failure event of a row that could not be saved.
    static void sendPersistenceFailure(const TranscriptionOperationContext& operation, const std::exception& error);
    // The `transcriptionOperation` event of a run with the operation's own
    // fields, the outcome, the stage and the duration so far; the rest is the
    // caller's to fill in.
    [[nodiscard]] static telemetry_cases::TranscriptionOperation operationEvent(
        const TranscriptionOperationContext& operation, ObservabilityOutcome outcome, TelemetryTranscriptionStage stage);
    // The first candidate that is present and not blank once white space and
    // line breaks are trimmed, in its trimmed form.
    [[nodiscard]] static std::optional<std::string> firstNonEmpty(
        const std::vector<std::optional<std::string>>& candidates);

    [[nodiscard]] const TranscriptionServiceSettings& settings() const { return settings_; }
    [[nodiscard]] const std::shared_ptr<TranscriptionRepositoryProtocol>& transcriptionRepository() const {
        return dependencies_.transcriptionRepo;
    }
    [[nodiscard]] const std::shared_ptr<ThumbnailCaching>& thumbnailCache() const {
        return dependencies_.thumbnailCache;
    }
    [[nodiscard]] const std::shared_ptr<MediaMetadataExtracting>& mediaMetadataExtractor() const {
        return dependencies_.mediaMetadataExtractor;
    }
    [[nodiscard]] BackgroundTasks& backgroundTasks() const;
    [[nodiscard]] const platform::Logger& logger() const { return logger_; }

private:
    struct FileRun {
        std::filesystem::path fileURL{};
        std::optional<std::filesystem::path> storedFileURL{};
        std::optional<std::string> displayFileName{};
        TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
        STTJobKind sttJob = STTJobKind::fileTranscription;
        Transcription::SourceType sourceType = Transcription::SourceType::file;
        std::optional<std::int64_t> audioTrackOrdinal{};
        bool persistResult = true;
        std::shared_ptr<DiarizationServiceProtocol> diarizationServiceOverride{};
        TranscriptionProgressCallback onProgress{};
    };
    struct Completion {
        TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
        std::string rawText{};
        Date processingStartedAt{};
        bool diarizationRequested = false;
        bool diarizationApplied = false;
        bool persistResult = true;
    };

    Transcription transcribeFile(const FileRun& run, std::stop_token stop);
    Transcription runFileEntry(const std::filesystem::path& fileURL, TelemetryTranscriptionSource source,
                               std::optional<std::int64_t> audioTrackOrdinal, bool persistResult,
                               std::shared_ptr<DiarizationServiceProtocol> diarizationServiceOverride,
                               const TranscriptionProgressCallback& onProgress, std::stop_token stop);
    Transcription runLink(MediaLinkTranscribing::LinkRequest request, std::stop_token stop);
    Transcription runPodcastQuery(MediaLinkTranscribing::PodcastQueryRequest request, std::stop_token stop);
    void startFrameThumbnail(const std::filesystem::path& fileURL, const UUID& id);

    // The steps of transcribeAudio.
    struct AudioRunFailure {
        TelemetryTranscriptionStage stage = TelemetryTranscriptionStage::audioConversion;
        bool diarizationRequested = false;
        std::exception_ptr error{};
    };
    // Whether the run asks for speakers, given that a diarizer is there.
    [[nodiscard]] bool isDiarizationRequested(const AudioRun& run) const;
    // Reports `converting` and converts the run's file to the recogniser's WAV.
    std::filesystem::path convertToWAV(const AudioRun& run, const Transcription& transcription,
                                       const std::stop_token& stop);
    // Recognises the WAV with the run's pinned engine, or the current one.
    STTResult recognizeSpeech(const AudioRun& run, const std::filesystem::path& wav, const std::stop_token& stop);
    // Reports `identifyingSpeakers` and puts the diarizer's speakers on the
    // row; true when it found any. A diarizer's failure is logged and sent,
    // never thrown (cancellation is).
    bool identifySpeakers(DiarizationServiceProtocol& diarizer, const AudioRun& run, const std::filesystem::path& wav,
                          const std::vector<WordTimestamp>& words, Transcription& transcription,
                          const std::stop_token& stop);
    // The failure or cancellation events of a run, and the row's status.
    static void sendAudioRunFailure(const AudioRun& run, const Transcription& transcription,
                                    const TranscriptionOperationContext& operation, const AudioRunFailure& failure);
    void storeAudioRunFailure(const AudioRun& run, const Transcription& transcription, const AudioRunFailure& failure);

    Transcription completeTranscription(const Completion& completion, Transcription& transcription,
                                        const TranscriptionOperationContext& operation, std::stop_token stop);
    Transcription saveCompleted(const Transcription& transcription, const std::string& originalFileName);
    void replaceSearchLines(const Transcription& saved);
    void materializeMeetingArtifactIfPossible(const Transcription& transcription, std::stop_token stop);
    void runMeetingAutomationHookIfConfigured(const Transcription& transcription,
                                              const MeetingArtifactSnapshot& artifact);

    TranscriptionServiceDependencies dependencies_;
    TranscriptionServiceSettings settings_;
    std::unique_ptr<LLMRunRecorder> llmRunRecorder_;
    platform::Logger logger_{"com.tolvane.core", "TranscriptionService"};
};

}  // namespace tolvane
