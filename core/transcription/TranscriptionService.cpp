#include "core/transcription/TranscriptionService.hpp"

#include "base/BackgroundTasks.hpp"
#include "base/Error.hpp"
#include "core/capture/AudioProcessorError.hpp"
#include "core/llm/AIFormatterPromptTemplates.hpp"
#include "core/llm/LLMRunRepository.hpp"
#include "core/llm/LLMServiceProtocol.hpp"
#include "core/media/AudioFileConverter.hpp"
#include "core/media/FFmpegAudioTrackProbe.hpp"
#include "core/media/MediaMetadataExtractor.hpp"
#include "core/media/ThumbnailCacheService.hpp"
#include "core/prompts/PromptResultRepository.hpp"
#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "core/store/TranscriptionLease.hpp"
#include "core/stt/STTError.hpp"
#include "core/stt/STTTranscribing.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextProcessingPipeline.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "core/text/TranscriptFormatter.hpp"
#include "core/text/TranscriptScanner.hpp"
#include "core/transcription/KnowledgeSegmenter.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <set>
#include <system_error>
#include <utility>

namespace tolvane {

namespace {

namespace fs = std::filesystem;
using Source = TelemetryTranscriptionSource;
using Stage = TelemetryTranscriptionStage;

constexpr std::string_view conversionProducedNothingMessage = "Failed to produce WAV output";
constexpr std::string_view pinnedEngineSuffix = " speech engine cannot be honored by this transcriber.";

template <class T>
std::function<T()> orDefault(std::function<T()> closure, T fallback) {
    if (closure) return closure;
    return [fallback = std::move(fallback)] { return fallback; };
}

void throwIfStopRequested(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

Transcription::SourceType sourceType(Source source) {
    switch (source) {
        case Source::youtube: return Transcription::SourceType::youtube;
        case Source::podcast: return Transcription::SourceType::podcast;
        case Source::meeting: return Transcription::SourceType::meeting;
        case Source::file:
        case Source::dragDrop: return Transcription::SourceType::file;
    }
    return Transcription::SourceType::file;
}

// The first candidate that is not blank, trimmed.
std::optional<std::string> firstNonEmpty(const std::vector<std::optional<std::string>>& candidates) {
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        std::string trimmed = platform::trimmed(*candidate);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

std::optional<std::int64_t> fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size > static_cast<std::uintmax_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(size);
}

std::optional<double> audioSeconds(const std::optional<std::int64_t>& durationMs) {
    if (!durationMs) return std::nullopt;
    return static_cast<double>(*durationMs) / 1000.0;
}

void reportTranscriptionProgress(const TranscriptionProgressCallback& onProgress,
                                 const TranscriptionProgress& progress) {
    if (onProgress) onProgress(progress);
}

// Copies the recogniser's text, words, language and engine onto the row, and
// lengthens its duration to the last word where that ends later; returns the
// words.
std::vector<WordTimestamp> storeRecognition(const STTResult& result, Source source, Transcription& transcription) {
    std::vector<WordTimestamp> words;
    words.reserve(result.words.size());
    std::optional<std::int64_t> latestEnd;
    for (const auto& word : result.words) {
        words.push_back({.word = word.word,
                         .startMs = word.startMs,
                         .endMs = word.endMs,
                         .confidence = word.confidence,
                         .speakerId = std::nullopt});
        latestEnd = std::max(latestEnd.value_or(word.endMs), word.endMs);
    }
    transcription.rawTranscript = result.text;
    transcription.wordTimestamps = words;
    if (const auto code = WhisperLanguageCatalog::canonicalCode(result.language);
        code && WhisperLanguageCatalog::language(code)) {
        transcription.language = *code;
    }
    transcription.engine = std::string(rawValue(result.engine));
    transcription.engineVariant = result.engineVariant;
    if (latestEnd) {
        if (source != Source::meeting) {
            transcription.durationMs = std::max(*latestEnd, transcription.durationMs.value_or(0));
        } else if (!transcription.durationMs) {
            transcription.durationMs = std::max<std::int64_t>(*latestEnd, 0);
        }
    }
    return words;
}

std::int64_t transcribingPercent(std::int64_t done, std::int64_t total) {
    if (total < 1) return 0;
    const double percent = std::trunc(static_cast<double>(done) / static_cast<double>(total) * 100.0);
    return static_cast<std::int64_t>(std::clamp(percent, 0.0, 99.0));
}

// The name of the error's type, for the speaker-detection failure event.
std::string dynamicTypeName(const std::exception& error) {
    if (const auto* known = dynamic_cast<const Error*>(&error)) return known->typeName();
    return "std::exception";
}

std::string errorType(const std::exception_ptr& error) { return TelemetryErrorClassifier::classify(error); }

std::optional<std::string> errorDetail(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return TelemetryErrorClassifier::errorDetail(caught);
    } catch (...) {
        return std::nullopt;
    }
}

telemetry_cases::TranscriptionOperation operationEvent(const TranscriptionOperationContext& operation,
                                                       ObservabilityOutcome outcome, Stage stage) {
    telemetry_cases::TranscriptionOperation event;
    event.operationID = operation.operationContext.operationID;
    event.operationContext = operation.operationContext;
    event.outcome = outcome;
    event.source = operation.source;
    event.stage = stage;
    event.durationSeconds = Observability::durationSeconds(operation.operationContext.startedAt);
    event.inputKind = operation.inputKind;
    event.mediaExtension = operation.mediaExtension;
    event.fileSizeBucket = operation.fileSizeBucket;
    event.platform = operation.urlPlatform;
    return event;
}

}  // namespace

const std::vector<std::string_view>& TranscriptionService::videoExtensions() {
    static const std::vector<std::string_view> extensions{"mp4", "mov", "mkv", "avi", "webm", "m4v", "flv", "wmv"};
    return extensions;
}

TranscriptionService::TranscriptionService(TranscriptionServiceDependencies dependencies,
                                           TranscriptionServiceSettings settings)
    : dependencies_(std::move(dependencies)),
      llmRunRecorder_(std::make_unique<LLMRunRecorder>(dependencies_.llmRunRepo)) {
    if (!dependencies_.audioProcessor || !dependencies_.sttTranscriber || !dependencies_.transcriptionRepo ||
        !dependencies_.mediaMetadataExtractor || !dependencies_.thumbnailCache) {
        fatal("TranscriptionService needs an audio processor, a transcriber, a transcription repository, a "
              "metadata extractor and a thumbnail cache");
    }
    settings_.processingMode = orDefault(std::move(settings.processingMode), Dictation::ProcessingMode::raw);
    settings_.removeUmFiller = orDefault(std::move(settings.removeUmFiller), true);
    settings_.shouldUseAIFormatter = orDefault(std::move(settings.shouldUseAIFormatter), false);
    settings_.aiFormatterPromptTemplate = orDefault(std::move(settings.aiFormatterPromptTemplate),
                                                    AIFormatterPromptTemplates::defaultPromptTemplate());
    settings_.shouldAutoGenerateMeetingTitles = orDefault(std::move(settings.shouldAutoGenerateMeetingTitles), false);
    settings_.shouldKeepDownloadedAudio = orDefault(std::move(settings.shouldKeepDownloadedAudio), true);
    settings_.shouldDiarize = orDefault(std::move(settings.shouldDiarize), true);
    if (settings.shouldDiarizeMeetings) {
        settings_.shouldDiarizeMeetings = std::move(settings.shouldDiarizeMeetings);
    } else {
        settings_.shouldDiarizeMeetings = [shouldDiarize = settings_.shouldDiarize] { return shouldDiarize(); };
    }
    settings_.fileSpeechEngineSelection = std::move(settings.fileSpeechEngineSelection);
    if (!settings_.fileSpeechEngineSelection) {
        settings_.fileSpeechEngineSelection = []() -> std::optional<SpeechEngineSelection> { return std::nullopt; };
    }
}

TranscriptionService::~TranscriptionService() = default;

BackgroundTasks& TranscriptionService::backgroundTasks() const {
    return dependencies_.backgroundTasks != nullptr ? *dependencies_.backgroundTasks : BackgroundTasks::shared();
}

// ---------------------------------------------------------------- file entry points

Transcription TranscriptionService::transcribe(const fs::path& fileURL, Source source,
                                               const TranscriptionProgressCallback& onProgress, std::stop_token stop) {
    return runFileEntry(fileURL, source, std::nullopt, true, nullptr, onProgress, std::move(stop));
}

Transcription TranscriptionService::transcribe(const fs::path& fileURL, Source source, std::int64_t audioTrackOrdinal,
                                               const TranscriptionProgressCallback& onProgress, std::stop_token stop) {
    return runFileEntry(fileURL, source, audioTrackOrdinal, true, nullptr, onProgress, std::move(stop));
}

Transcription TranscriptionService::transcribeTransient(const fs::path& fileURL, Source source,
                                                        const TranscriptionProgressCallback& onProgress,
                                                        std::stop_token stop) {
    return runFileEntry(fileURL, source, std::nullopt, false, nullptr, onProgress, std::move(stop));
}

Transcription TranscriptionService::transcribeTransient(const fs::path& fileURL, Source source,
                                                        std::int64_t audioTrackOrdinal,
                                                        const TranscriptionProgressCallback& onProgress,
                                                        std::stop_token stop) {
    return runFileEntry(fileURL, source, audioTrackOrdinal, false, nullptr, onProgress, std::move(stop));
}

Transcription TranscriptionService::transcribe(const fs::path& fileURL, Source source,
                                               std::optional<std::int64_t> audioTrackOrdinal,
                                               const SpeakerCountSelection& speakerSelection,
                                               const TranscriptionProgressCallback& onProgress, std::stop_token stop) {
    const auto constraint = speakerSelection.constraint();
    auto diarizer = dependencies_.diarizationServiceFactory.make(constraint);
    return runFileEntry(fileURL, source, audioTrackOrdinal, true, std::move(diarizer), onProgress, std::move(stop));
}

std::vector<AudioTrackDescriptor> TranscriptionService::audioTracks(const fs::path& fileURL, std::stop_token stop) {
    FFmpegAudioTrackProbe probe;
    return probe.tracks(fileURL, std::move(stop));
}

Transcription TranscriptionService::runFileEntry(const fs::path& fileURL, Source source,
                                                 std::optional<std::int64_t> audioTrackOrdinal, bool persistResult,
                                                 std::shared_ptr<DiarizationServiceProtocol> diarizationServiceOverride,
                                                 const TranscriptionProgressCallback& onProgress,
                                                 std::stop_token stop) {
    return transcribeFile({.fileURL = fileURL,
                           .storedFileURL = fileURL,
                           .displayFileName = std::nullopt,
                           .source = source,
                           .sttJob = STTJobKind::fileTranscription,
                           .sourceType = sourceType(source),
                           .audioTrackOrdinal = audioTrackOrdinal,
                           .persistResult = persistResult,
                           .diarizationServiceOverride = std::move(diarizationServiceOverride),
                           .onProgress = onProgress},
                          std::move(stop));
}

Transcription TranscriptionService::transcribeFile(const FileRun& run, std::stop_token stop) {
    // The engine is read once, before anything else, and holds for the whole run.
    const std::optional<SpeechEngineSelection> speechEngine = settings_.fileSpeechEngineSelection();

    const MediaMetadata metadata = (run.source == Source::file || run.source == Source::dragDrop)
                                       ? dependencies_.mediaMetadataExtractor->metadata(run.fileURL)
                                       : MediaMetadata::empty;

    std::optional<std::string> storedName;
    if (run.storedFileURL) storedName = run.storedFileURL->filename().string();
    const std::string displayName =
        firstNonEmpty({run.displayFileName, storedName, run.fileURL.filename().string(), metadata.title})
            .value_or(run.fileURL.filename().string());
    const std::optional<std::int64_t> size = run.storedFileURL ? fileSize(*run.storedFileURL) : std::nullopt;

    // Made here, so that the run's recorded duration starts after the metadata.
    const TranscriptionOperationContext operation{
        .operationContext = Observability::childOperationContext(Date::now()),
        .source = run.source,
        .inputKind = run.source == Source::youtube ? std::optional(ObservabilityInputKind::youtube)
                                                   : Observability::inputKind(run.fileURL),
        .mediaExtension = Observability::mediaExtension(run.fileURL),
        .fileSizeBucket = Observability::fileSizeBucket(size),
        .urlPlatform = std::nullopt,
    };

    return Observability::withOperationContext(operation.operationContext, [&]() -> Transcription {
        const Date now = Date::now();
        Transcription transcription;
        transcription.id = UUID();
        transcription.createdAt = now;
        transcription.fileName = displayName;
        if (run.storedFileURL) transcription.filePath = run.storedFileURL->string();
        transcription.audioTrackOrdinal = run.audioTrackOrdinal;
        transcription.fileSizeBytes = size;
        transcription.durationMs = metadata.durationMs;
        transcription.status = Transcription::TranscriptionStatus::processing;
        transcription.channelName = metadata.author;
        transcription.videoDescription = metadata.description;
        transcription.sourceType = run.sourceType;
        transcription.updatedAt = now;

        // The row's lease, held until its last status is written.
        std::unique_ptr<TranscriptionLease> lease;
        if (run.persistResult) {
            lease = TranscriptionLease::take(transcription.id);
            try {
                dependencies_.transcriptionRepo->save(transcription);
            } catch (const std::exception& error) {
                sendPersistenceFailure(operation, error);
                throw;
            }
            cacheEmbeddedArtworkIfPresent(metadata, transcription.id);
        }

        Telemetry::send(telemetry_cases::TranscriptionStarted{run.source, std::nullopt});

        const std::string extension = AudioFileConverter::lowercasedExtension(run.fileURL);
        const auto& video = videoExtensions();
        if (run.persistResult && !metadata.artworkData &&
            std::find(video.begin(), video.end(), extension) != video.end()) {
            startFrameThumbnail(run.fileURL, transcription.id);
        }

        return transcribeAudio({.fileURL = run.fileURL,
                                .source = run.source,
                                .sttJob = run.sttJob,
                                .tempFiles = {},
                                .cleanUpDownloadedFiles = true,
                                .persistResult = run.persistResult,
                                .persistFailureStatus = true,
                                .speechEngine = speechEngine,
                                .diarizationServiceOverride = run.diarizationServiceOverride,
                                .onProgress = run.onProgress},
                               transcription, operation, stop);
    });
}

telemetry_cases::TranscriptionOperation TranscriptionService::operationEvent(const TranscriptionOperationContext& operation,
                                                                     ObservabilityOutcome outcome, Stage stage) {
    return tolvane::operationEvent(operation, outcome, stage);
}

std::optional<std::string> TranscriptionService::firstNonEmpty(
    const std::vector<std::optional<std::string>>& candidates) {
    return tolvane::firstNonEmpty(candidates);
}

void TranscriptionService::sendPersistenceFailure(const TranscriptionOperationContext& operation,
                                                  const std::exception& error) {
    auto event = operationEvent(operation, ObservabilityOutcome::failure, Stage::persistence);
    event.errorType = TelemetryErrorClassifier::classify(error);
    Telemetry::send(event);
}

void TranscriptionService::startFrameThumbnail(const fs::path& fileURL, const UUID& id) {
    backgroundTasks().run(
        "transcription frame thumbnail",
        Observability::propagatingOperationContext(
            [thumbnails = dependencies_.thumbnailCache, logger = logger_, path = fileURL.string(), id] {
                try {
                    (void)thumbnails->extractVideoFrame(path, id);
                } catch (const std::exception& error) {
                    logger.error("transcription_thumbnail_extract_failed",
                                 {{"id", id.uuidString()},
                                  {"error_type", TelemetryErrorClassifier::classify(error)},
                                  {"error_detail", platform::privateValue(std::string(error.what()))}});
                }
            }));
}

void TranscriptionService::cacheEmbeddedArtworkIfPresent(const MediaMetadata& metadata, const UUID& id) {
    if (!metadata.artworkData) return;
    try {
        (void)dependencies_.thumbnailCache->cacheThumbnailData(*metadata.artworkData, id);
    } catch (const std::exception& error) {
        logger_.error("transcription_embedded_thumbnail_cache_failed",
                      {{"id", id.uuidString()},
                       {"error_type", TelemetryErrorClassifier::classify(error)},
                       {"error_detail", platform::privateValue(std::string(error.what()))}});
    }
}

std::vector<CustomWord> TranscriptionService::fetchMeetingVocabulary() const {
    if (!dependencies_.customWordRepo) return {};
    try {
        return dependencies_.customWordRepo->fetchEnabled();
    } catch (const std::exception& error) {
        logger_.error("meeting_custom_words_fetch_failed",
                      {{"error_type", TelemetryErrorClassifier::classify(error)},
                       {"error_detail", platform::privateValue(std::string(error.what()))}});
        return {};
    }
}

// ---------------------------------------------------------------- media links and podcasts

Transcription TranscriptionService::transcribeURL(const std::string& urlString,
                                                  const TranscriptionProgressCallback& onProgress,
                                                  std::stop_token stop) {
    return runLink({.urlString = urlString, .persistResult = true, .onProgress = onProgress}, std::move(stop));
}

Transcription TranscriptionService::transcribeURLTransient(const std::string& urlString,
                                                           const TranscriptionProgressCallback& onProgress,
                                                           std::stop_token stop) {
    return runLink({.urlString = urlString, .persistResult = false, .onProgress = onProgress}, std::move(stop));
}

Transcription TranscriptionService::transcribeURL(const std::string& urlString,
                                                  const SpeakerCountSelection& speakerSelection,
                                                  const TranscriptionProgressCallback& onProgress,
                                                  std::stop_token stop) {
    const auto constraint = speakerSelection.constraint();
    return runLink({.urlString = urlString,
                    .persistResult = true,
                    .diarizationServiceOverride = dependencies_.diarizationServiceFactory.make(constraint),
                    .onProgress = onProgress},
                   std::move(stop));
}

Transcription TranscriptionService::transcribePodcastQuery(const std::string& query,
                                                           const TranscriptionProgressCallback& onProgress,
                                                           std::stop_token stop) {
    return runPodcastQuery({.query = query, .persistResult = true, .onProgress = onProgress}, std::move(stop));
}

Transcription TranscriptionService::transcribePodcastQueryTransient(const std::string& query,
                                                                    const TranscriptionProgressCallback& onProgress,
                                                                    std::stop_token stop) {
    return runPodcastQuery({.query = query, .persistResult = false, .onProgress = onProgress}, std::move(stop));
}

Transcription TranscriptionService::runLink(MediaLinkTranscribing::LinkRequest request, std::stop_token stop) {
    if (!dependencies_.mediaLinks) throw MediaLinksUnavailableError();
    return dependencies_.mediaLinks->transcribeURL(*this, request, std::move(stop));
}

Transcription TranscriptionService::runPodcastQuery(MediaLinkTranscribing::PodcastQueryRequest request,
                                                    std::stop_token stop) {
    if (!dependencies_.mediaLinks) throw MediaLinksUnavailableError();
    return dependencies_.mediaLinks->transcribePodcastQuery(*this, request, std::move(stop));
}

// ---------------------------------------------------------------- the pipeline

Transcription TranscriptionService::transcribeAudio(const AudioRun& run, Transcription& transcription,
                                                    const TranscriptionOperationContext& operation,
                                                    std::stop_token stop) {
    const Date processingStartedAt = Date::now();
    const std::shared_ptr<DiarizationServiceProtocol> diarizer =
        run.diarizationServiceOverride ? run.diarizationServiceOverride : dependencies_.diarizationService;
    const bool diarizationRequested = diarizer && isDiarizationRequested(run);

    std::optional<fs::path> converted;
    const auto removeFiles = [&] {
        if (converted) platform::removeQuietly(*converted);
        if (run.cleanUpDownloadedFiles) {
            for (const auto& file : run.tempFiles) platform::removeQuietly(file);
        }
    };

    Stage stage = Stage::audioConversion;
    try {
        const fs::path wav = convertToWAV(run, transcription, stop);
        converted = wav;
        reportTranscriptionProgress(run.onProgress, TranscriptionProgress::preparingSpeechModel());

        stage = Stage::stt;
        const STTResult result = recognizeSpeech(run, wav, stop);
        const std::vector<WordTimestamp> words = storeRecognition(result, run.source, transcription);

        bool diarizationApplied = false;
        if (diarizer && diarizationRequested && !words.empty()) {
            stage = Stage::diarization;
            diarizationApplied = identifySpeakers(*diarizer, run, wav, words, transcription, stop);
        }
        // Recognition and speaker detection were the converted file's last
        // readers: it goes now, not after the post-processing.
        platform::removeQuietly(wav);
        converted.reset();

        stage = Stage::postProcessing;
        Transcription completed = completeTranscription({.source = run.source,
                                                         .rawText = result.text,
                                                         .processingStartedAt = processingStartedAt,
                                                         .diarizationRequested = diarizationRequested,
                                                         .diarizationApplied = diarizationApplied,
                                                         .persistResult = run.persistResult},
                                                        transcription, operation, stop);
        removeFiles();
        return completed;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        removeFiles();
        const AudioRunFailure failure{.stage = stage, .diarizationRequested = diarizationRequested, .error = error};
        sendAudioRunFailure(run, transcription, operation, failure);
        storeAudioRunFailure(run, transcription, failure);
        std::rethrow_exception(error);
    }
}

bool TranscriptionService::isDiarizationRequested(const AudioRun& run) const {
    if (run.diarizationServiceOverride) return true;
    return run.source == Source::meeting ? settings_.shouldDiarizeMeetings() : settings_.shouldDiarize();
}

fs::path TranscriptionService::convertToWAV(const AudioRun& run, const Transcription& transcription,
                                            const std::stop_token& stop) {
    reportTranscriptionProgress(run.onProgress, TranscriptionProgress::converting());
    AudioProcessorProtocol::ConversionProgress conversionProgress;
    if (run.onProgress) {
        conversionProgress = [onProgress = run.onProgress](double fraction) {
            const auto percent = static_cast<std::int64_t>(std::floor(fraction * 100));
            if (percent > 0) reportTranscriptionProgress(onProgress, TranscriptionProgress::converting(percent));
        };
    }
    fs::path wav = dependencies_.audioProcessor->convert(run.fileURL, transcription.audioTrackOrdinal,
                                                         conversionProgress, stop);
    if (wav.empty()) throw AudioProcessorError::conversionFailed(std::string(conversionProducedNothingMessage));
    return wav;
}

STTResult TranscriptionService::recognizeSpeech(const AudioRun& run, const fs::path& wav,
                                                const std::stop_token& stop) {
    STTProgressCallback sttProgress;
    if (run.onProgress) {
        sttProgress = [onProgress = run.onProgress](std::int64_t done, std::int64_t total) {
            onProgress(TranscriptionProgress::transcribing(transcribingPercent(done, total)));
        };
    }
    if (!run.speechEngine) return dependencies_.sttTranscriber->transcribe(wav.string(), run.sttJob, sttProgress, stop);
    if (auto routed = std::dynamic_pointer_cast<SpeechEngineRoutedTranscribing>(dependencies_.sttTranscriber)) {
        return routed->transcribe(wav.string(), run.sttJob, *run.speechEngine, sttProgress, stop);
    }
    throw STTError::engineStartFailed("Pinned " + std::string(rawValue(run.speechEngine->engine)) +
                                      std::string(pinnedEngineSuffix));
}

bool TranscriptionService::identifySpeakers(DiarizationServiceProtocol& diarizer, const AudioRun& run,
                                            const fs::path& wav, const std::vector<WordTimestamp>& words,
                                            Transcription& transcription, const std::stop_token& stop) {
    throwIfStopRequested(stop);
    reportTranscriptionProgress(run.onProgress, TranscriptionProgress::identifyingSpeakers());
    Telemetry::send(telemetry_cases::DiarizationStarted{run.source});
    const auto started = std::chrono::steady_clock::now();
    try {
        const TolvaneDiarizationResult speakers = diarizer.diarize(wav, stop);
        throwIfStopRequested(stop);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!speakers.segments.empty()) {
            if (dependencies_.speakerMerger) {
                transcription.wordTimestamps =
                    dependencies_.speakerMerger->mergeWordTimestampsWithSpeakers(words, speakers.segments);
            }
            transcription.speakerCount = speakers.speakerCount;
            transcription.speakers = speakers.speakers;
            std::vector<DiarizationSegmentRecord> records;
            records.reserve(speakers.segments.size());
            for (const auto& segment : speakers.segments) {
                records.push_back({segment.speakerId, segment.startMs, segment.endMs});
            }
            transcription.diarizationSegments = std::move(records);
        }
        Telemetry::send(
            telemetry_cases::DiarizationCompleted{run.source, speakers.speakerCount, elapsed, std::nullopt});
        return !speakers.segments.empty();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throwIfStopRequested(stop);
        logger_.error("diarization_failed", {{"error", std::string(error.what())}});
        Telemetry::send(telemetry_cases::DiarizationFailed{run.source, dynamicTypeName(error),
                                                           TelemetryErrorClassifier::errorDetail(error)});
        return false;
    }
}

void TranscriptionService::sendAudioRunFailure(const AudioRun& run, const Transcription& transcription,
                                               const TranscriptionOperationContext& operation,
                                               const AudioRunFailure& failure) {
    const bool cancelled = isCancellation(failure.error);
    const std::optional<double> audioDuration = audioSeconds(transcription.durationMs);
    auto event = operationEvent(operation, cancelled ? ObservabilityOutcome::cancelled : ObservabilityOutcome::failure,
                                failure.stage);
    event.audioDurationSeconds = audioDuration;
    event.diarizationRequested = failure.diarizationRequested;
    event.diarizationApplied = false;
    event.speechEngine = transcription.engine;
    event.engineVariant = transcription.engineVariant;
    if (cancelled) {
        Telemetry::send(telemetry_cases::TranscriptionCancelled{run.source, audioDuration, failure.stage});
    } else {
        event.errorType = errorType(failure.error);
        Telemetry::send(telemetry_cases::TranscriptionFailed{run.source, failure.stage, *event.errorType,
                                                             errorDetail(failure.error)});
    }
    Telemetry::send(event);
}

void TranscriptionService::storeAudioRunFailure(const AudioRun& run, const Transcription& transcription,
                                                const AudioRunFailure& failure) {
    if (!run.persistResult || !run.persistFailureStatus) return;
    const bool cancelled = isCancellation(failure.error);
    try {
        if (cancelled) {
            dependencies_.transcriptionRepo->updateStatus(
                transcription.id, Transcription::TranscriptionStatus::cancelled, std::nullopt);
        } else {
            dependencies_.transcriptionRepo->updateStatus(
                transcription.id, Transcription::TranscriptionStatus::error, describeError(failure.error));
        }
    } catch (const std::exception& dbError) {
        logger_.error(cancelled ? "failed_to_update_cancelled_status" : "failed_to_update_error_status",
                      {{"id", platform::privateValue(transcription.id.uuidString())},
                       {"dbError", std::string(dbError.what())}});
    }
}

// ---------------------------------------------------------------- completion

Transcription TranscriptionService::completeTranscription(const Completion& completion, Transcription& transcription,
                                                          const TranscriptionOperationContext& operation,
                                                          std::stop_token stop) {
    throwIfStopRequested(stop);
    const std::string originalFileName = transcription.fileName;

    std::optional<std::string> cleanText;
    std::set<UUID> expandedSnippetIDs;
    if (completion.source != Source::meeting && settings_.processingMode() == Dictation::ProcessingMode::clean) {
        std::vector<CustomWord> customWords;
        if (dependencies_.customWordRepo) {
            try {
                customWords = dependencies_.customWordRepo->fetchEnabled();
            } catch (const std::exception& error) {
                logger_.error("transcription_custom_words_fetch_failed",
                              {{"error_type", TelemetryErrorClassifier::classify(error)},
                               {"error_detail", platform::privateValue(std::string(error.what()))}});
            }
        }
        std::vector<TextSnippet> snippets;
        if (dependencies_.snippetRepo) {
            try {
                snippets = dependencies_.snippetRepo->fetchEnabled();
            } catch (const std::exception& error) {
                logger_.error("transcription_snippets_fetch_failed",
                              {{"error_type", TelemetryErrorClassifier::classify(error)},
                               {"error_detail", platform::privateValue(std::string(error.what()))}});
            }
        }
        const bool removeUmFiller = settings_.removeUmFiller();
        TextProcessingResult processed = TextProcessingPipeline().process({
            .text = completion.rawText,
            .customWords = customWords,
            .snippets = snippets,
            .insertionStyle = DictationInsertionStyle::sentence,
            .spokenPunctuationEnabled = false,
            .removeUmFiller = removeUmFiller,
        });
        cleanText = std::move(processed.text);
        expandedSnippetIDs = std::move(processed.expandedSnippetIDs);
    }
    throwIfStopRequested(stop);

    const TranscriptFormatter formatter{.llmService = dependencies_.llmService,
                                        .shouldUseAIFormatter = settings_.shouldUseAIFormatter,
                                        .logger = logger_};
    std::optional<LLMRunSource> runSource;
    if (completion.persistResult) {
        runSource.emplace();
        runSource->transcriptionId = transcription.id;
    }
    const TranscriptFormatter::FormatterOutcome outcome = formatter.format(
        cleanText.value_or(completion.rawText), runSource, TranscriptFormatter::Lane::transcription,
        [this] { return TranscriptFormatter::PromptChoice{settings_.aiFormatterPromptTemplate(), std::nullopt}; },
        stop);
    throwIfStopRequested(stop);

    transcription.cleanTranscript = outcome.text ? outcome.text : cleanText;

    const std::optional<std::string> titleText =
        transcription.cleanTranscript ? transcription.cleanTranscript : transcription.rawTranscript;
    transcription.derivedTitle = TitleDeriver::derive(titleText);
    transcription.derivedSnippet = SnippetDeriver::derive(titleText, transcription.derivedTitle);

    if (completion.source == Source::meeting) {
        if (completion.persistResult && !transcription.normalizedTitleOverride() && titleText &&
            dependencies_.meetingTitleGenerator) {
            if (auto title = dependencies_.meetingTitleGenerator->generateTitle(*titleText, originalFileName, stop)) {
                transcription.fileName = *title;
                transcription.derivedTitle = *title;
            }
        }
    } else if (transcription.wordTimestamps && !transcription.wordTimestamps->empty()) {
        auto segments =
            KnowledgeSegmenter::materializeFileTranscriptSegments(*transcription.wordTimestamps, transcription.speakers);
        transcription.transcriptSegments =
            segments.empty() ? std::nullopt : std::optional<std::vector<TranscriptSegmentRecord>>(std::move(segments));
    }
    throwIfStopRequested(stop);

    transcription.status = Transcription::TranscriptionStatus::completed;
    transcription.updatedAt = Date::now();

    if (completion.persistResult) {
        transcription = saveCompleted(transcription, originalFileName);
        // Counted only once the result is stored.
        if (!expandedSnippetIDs.empty() && dependencies_.snippetRepo) {
            try {
                dependencies_.snippetRepo->incrementUseCount(expandedSnippetIDs);
            } catch (const std::exception&) {
                // A use count is a convenience; a failure to raise it changes nothing else.
            }
        }
        replaceSearchLines(transcription);
        llmRunRecorder_->record(outcome.run);
        if (completion.source == Source::meeting) materializeMeetingArtifactIfPossible(transcription, stop);
    }

    const std::optional<double> audioDuration = audioSeconds(transcription.durationMs);
    const double processingSeconds = Observability::durationSeconds(completion.processingStartedAt);
    const std::string& wordText = transcription.cleanTranscript
                                      ? *transcription.cleanTranscript
                                      : (transcription.rawTranscript ? *transcription.rawTranscript : std::string());
    const auto wordCount = static_cast<std::int64_t>(Observability::wordCount(wordText));
    Telemetry::send(telemetry_cases::TranscriptionCompleted{
        .source = completion.source,
        .audioDurationSeconds = audioDuration,
        .processingSeconds = processingSeconds,
        .wordCount = wordCount,
        .speakerCount = transcription.speakerCount,
        .diarizationRequested = completion.diarizationRequested,
        .diarizationApplied = completion.diarizationApplied,
        .speechEngine = transcription.engine,
        .engineVariant = transcription.engineVariant,
        .language = transcription.language,
    });
    auto event = operationEvent(operation, ObservabilityOutcome::success, Stage::postProcessing);
    event.audioDurationSeconds = audioDuration;
    event.processingSeconds = processingSeconds;
    event.wordCount = wordCount;
    event.speakerCount = transcription.speakerCount;
    event.diarizationRequested = completion.diarizationRequested;
    event.diarizationApplied = completion.diarizationApplied;
    event.speechEngine = transcription.engine;
    event.engineVariant = transcription.engineVariant;
    event.language = transcription.language;
    Telemetry::send(event);
    return transcription;
}

Transcription TranscriptionService::saveCompleted(const Transcription& transcription,
                                                  const std::string& originalFileName) {
    // The old search lines go in the same write as the save, so a failed save keeps them.
    if (!dependencies_.segmentRepo) {
        return dependencies_.transcriptionRepo->savePreservingUserMetadata(transcription, originalFileName);
    }
    return dependencies_.transcriptionRepo->savePreservingUserMetadataRemovingSegments(
        transcription, originalFileName, *dependencies_.segmentRepo);
}

void TranscriptionService::replaceSearchLines(const Transcription& saved) {
    try {
        if (dependencies_.knowledgeLayerMutator) {
            dependencies_.knowledgeLayerMutator->replaceSegmentsAndInvalidateCard(saved);
        } else if (dependencies_.segmentRepo) {
            dependencies_.segmentRepo->replaceSegments(saved);
        }
    } catch (const std::exception& error) {
        logger_.error("segment_materialization_failed", {{"id", saved.id.uuidString()},
                                                         {"reindex_needed", true},
                                                         {"action", "search-reindex"},
                                                         {"error", std::string(error.what())}});
    }
}

// ---------------------------------------------------------------- meeting artifact and hook

void TranscriptionService::materializeMeetingArtifactIfPossible(const Transcription& transcription,
                                                                std::stop_token stop) {
    if (!dependencies_.meetingArtifactStore) return;
    try {
        std::vector<PromptResult> promptResults;
        if (dependencies_.promptResultRepo) promptResults = dependencies_.promptResultRepo->fetchAll(transcription.id);
        const MeetingArtifactSnapshot artifact =
            dependencies_.meetingArtifactStore->materialize(transcription, promptResults, stop);
        runMeetingAutomationHookIfConfigured(transcription, artifact);
    } catch (const std::exception& error) {
        logger_.error("meeting_artifact_materialize_failed",
                      {{"id", transcription.id.uuidString()},
                       {"error_type", TelemetryErrorClassifier::classify(error)},
                       {"error_detail", platform::privateValue(std::string(error.what()))}});
    }
}

void TranscriptionService::runMeetingAutomationHookIfConfigured(const Transcription& transcription,
                                                                const MeetingArtifactSnapshot& artifact) {
    if (!dependencies_.meetingAutomationHookRunner) return;
    // Its own copies and its own stop token: the caller's cancellation does not reach it.
    backgroundTasks().run("meeting automation hook",
                          Observability::propagatingOperationContext(
                              [runner = dependencies_.meetingAutomationHookRunner, transcription, artifact](
                                  std::stop_token stop) { runner->runCompletedMeetingHook(transcription, artifact, stop); }));
}

}  // namespace tolvane
