#include "core/transcription/MediaLinkTranscriber.hpp"

#include "base/BackgroundTasks.hpp"
#include "core/media/MediaMetadataExtractor.hpp"
#include "core/media/MediaPlatform.hpp"
#include "core/media/PodcastErrors.hpp"
#include "core/media/PodcastURLValidator.hpp"
#include "core/media/ThumbnailCacheService.hpp"
#include "core/media/YouTubeURLValidator.hpp"
#include "core/store/TranscriptionLease.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "core/transcription/PlaybackConversionStep.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/text/Text.hpp"

#include <filesystem>
#include <limits>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

using Stage = TelemetryTranscriptionStage;

constexpr std::string_view untitled = "Untitled";

// The one file the routine deletes when it leaves, until it hands the file on.
class CleanUpSlot {
public:
    CleanUpSlot() = default;
    ~CleanUpSlot() {
        if (!file_) return;
        std::error_code ignored;
        fs::remove(*file_, ignored);
    }
    CleanUpSlot(const CleanUpSlot&) = delete;
    CleanUpSlot& operator=(const CleanUpSlot&) = delete;

    void hold(fs::path file) { file_ = std::move(file); }
    void release() { file_.reset(); }

private:
    std::optional<fs::path> file_;
};

// A whole number of seconds in milliseconds, when it fits.
std::optional<std::int64_t> millisecondsOf(std::optional<std::int64_t> seconds) {
    if (!seconds || *seconds > std::numeric_limits<std::int64_t>::max() / 1000) return std::nullopt;
    return *seconds * 1000;
}

// The telemetry of a podcast request that could not be resolved.
void emitPodcastResolveFailure(const TranscriptionOperationContext& operation, const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error) != nullptr) {
        Telemetry::send(
            telemetry_cases::TranscriptionCancelled{TelemetryTranscriptionSource::podcast, std::nullopt, Stage::download});
        Telemetry::send(
            TranscriptionService::operationEvent(operation, ObservabilityOutcome::cancelled, Stage::download));
        return;
    }
    auto event = TranscriptionService::operationEvent(operation, ObservabilityOutcome::failure, Stage::download);
    event.errorType = TelemetryErrorClassifier::classify(error);
    Telemetry::send(telemetry_cases::TranscriptionFailed{TelemetryTranscriptionSource::podcast, Stage::download,
                                                         *event.errorType, TelemetryErrorClassifier::errorDetail(error)});
    Telemetry::send(event);
}

// A podcast request without the resolver it needs.
[[noreturn]] void failUnavailable(const TranscriptionOperationContext& operation, const std::exception& classified,
                                  const Error& thrown) {
    auto event = TranscriptionService::operationEvent(operation, ObservabilityOutcome::unavailable, Stage::download);
    event.errorType = TelemetryErrorClassifier::classify(classified);
    Telemetry::send(event);
    if (const auto* resolve = dynamic_cast<const PodcastResolveError*>(&thrown)) throw *resolve;
    throw dynamic_cast<const PodcastSearchError&>(thrown);
}

}  // namespace

MediaLinkTranscriber::MediaLinkTranscriber(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

TranscriptionOperationContext MediaLinkTranscriber::operationContext(std::string_view link) {
    return TranscriptionOperationContext{
        .operationContext = Observability::childOperationContext(Date::now()),
        .source = TelemetryTranscriptionSource::youtube,
        .inputKind = YouTubeURLValidator::extractVideoID(link) ? ObservabilityInputKind::youtube
                                                               : ObservabilityInputKind::media,
        .mediaExtension = std::nullopt,
        .fileSizeBucket = std::nullopt,
        .urlPlatform = telemetryURLPlatform(MediaPlatforms::recognize(link)),
    };
}

Transcription MediaLinkTranscriber::transcribeURL(TranscriptionService& service, const LinkRequest& request,
                                                  std::stop_token stop) {
    const std::optional<SpeechEngineSelection> speechEngine = service.settings().fileSpeechEngineSelection();
    const std::string link = platform::trimmed(request.urlString);
    if (PodcastURLValidator::extractCollectionID(link)) {
        return transcribePodcastURL(service, link, request, speechEngine, stop);
    }
    const TranscriptionOperationContext operation = operationContext(link);
    return Observability::withOperationContext(operation.operationContext, [&]() -> Transcription {
        const std::shared_ptr<YouTubeDownloading> downloader = dependencies_.youtubeDownloader;
        if (!downloader) {
            auto event = TranscriptionService::operationEvent(operation, ObservabilityOutcome::unavailable,
                                                              Stage::download);
            event.errorType = TelemetryErrorClassifier::classify(YouTubeDownloadError::ytDlpNotFound());
            Telemetry::send(event);
            throw YouTubeDownloadError::ytDlpNotFound();
        }
        return downloadAndTranscribeResolvedMedia(
            service,
            {.fetch = [downloader, link](const YouTubeDownloading::ProgressHandler& onProgress,
                                         std::stop_token fetchStop) {
                 return downloader->download(link, onProgress, std::move(fetchStop));
             },
             .metadataOverride = std::nullopt,
             .sourceURL = link,
             .telemetrySource = TelemetryTranscriptionSource::youtube,
             .sourceType = Transcription::SourceType::youtube,
             .operation = operation,
             .persistResult = request.persistResult,
             .speechEngine = speechEngine,
             .diarizationServiceOverride = request.diarizationServiceOverride,
             .onProgress = request.onProgress},
            stop);
    });
}

TranscriptionOperationContext MediaLinkTranscriber::podcastOperationContext() {
    return TranscriptionOperationContext{
        .operationContext = Observability::childOperationContext(Date::now()),
        .source = TelemetryTranscriptionSource::podcast,
        .inputKind = ObservabilityInputKind::podcast,
        .mediaExtension = std::nullopt,
        .fileSizeBucket = std::nullopt,
        .urlPlatform = TelemetryURLPlatform::applePodcasts,
    };
}

MediaLinkTranscriber::ResolvedMediaMetadata MediaLinkTranscriber::mediaMetadata(const ResolvedPodcastEpisode& episode) {
    return ResolvedMediaMetadata{
        .title = episode.episodeTitle,
        .channelName = episode.showName,
        .thumbnailURL = episode.artworkURL,
        .description = episode.episodeDescription,
        .durationSeconds = episode.durationSeconds,
    };
}

Transcription MediaLinkTranscriber::transcribePodcastURL(TranscriptionService& service, const std::string& link,
                                                         const LinkRequest& request,
                                                         const std::optional<SpeechEngineSelection>& speechEngine,
                                                         std::stop_token stop) {
    const TranscriptionOperationContext operation = podcastOperationContext();
    return Observability::withOperationContext(operation.operationContext, [&]() -> Transcription {
        const std::shared_ptr<PodcastResolving> resolver = dependencies_.podcastResolver;
        if (!resolver) {
            failUnavailable(operation, PodcastResolveError::lookupFailed("resolver unavailable"),
                            PodcastResolveError::lookupFailed("Podcast resolver unavailable"));
        }
        ResolvedPodcastEpisode episode;
        try {
            episode = resolver->resolve(link, stop);
        } catch (const std::exception& error) {
            emitPodcastResolveFailure(operation, error);
            throw;
        }
        return transcribeEpisode(service,
                                 {.episode = std::move(episode),
                                  .sourceURL = link,
                                  .operation = operation,
                                  .persistResult = request.persistResult,
                                  .speechEngine = speechEngine,
                                  .diarizationServiceOverride = request.diarizationServiceOverride,
                                  .onProgress = request.onProgress},
                                 stop);
    });
}

Transcription MediaLinkTranscriber::transcribePodcastQuery(TranscriptionService& service,
                                                           const PodcastQueryRequest& request, std::stop_token stop) {
    const std::optional<SpeechEngineSelection> speechEngine = service.settings().fileSpeechEngineSelection();
    const TranscriptionOperationContext operation = podcastOperationContext();
    return Observability::withOperationContext(operation.operationContext, [&]() -> Transcription {
        const std::shared_ptr<PodcastSearchResolving> resolver = dependencies_.podcastSearchResolver;
        if (!resolver) {
            failUnavailable(operation, PodcastSearchError::requestFailed("resolver unavailable"),
                            PodcastSearchError::requestFailed("Podcast search resolver unavailable"));
        }
        ResolvedPodcastEpisode episode;
        try {
            episode = resolver->resolve(request.query, stop);
        } catch (const std::exception& error) {
            emitPodcastResolveFailure(operation, error);
            throw;
        }
        std::string audioURL = episode.audioURL;
        return transcribeEpisode(service,
                                 {.episode = std::move(episode),
                                  .sourceURL = std::move(audioURL),
                                  .operation = operation,
                                  .persistResult = request.persistResult,
                                  .speechEngine = speechEngine,
                                  .diarizationServiceOverride = nullptr,
                                  .onProgress = request.onProgress},
                                 stop);
    });
}

Transcription MediaLinkTranscriber::transcribeEpisode(TranscriptionService& service, EpisodeRequest request,
                                                      std::stop_token stop) {
    const ResolvedMediaMetadata metadata = mediaMetadata(request.episode);
    const std::shared_ptr<PodcastAudioFetching> fetcher = dependencies_.podcastAudioFetcher;
    Fetch fetch = [fetcher, metadata, audioURL = request.episode.audioURL](
                      const YouTubeDownloading::ProgressHandler& onPercent,
                      std::stop_token fetchStop) -> YouTubeDownloading::DownloadResult {
        if (!fetcher) throw PodcastAudioFetchError::requestFailed("Podcast audio fetcher unavailable");
        const fs::path file = fetcher->fetch(audioURL, metadata.title, onPercent, std::move(fetchStop));
        YouTubeDownloading::DownloadResult result;
        result.audioFileURL = file;
        result.title = metadata.title.value_or(std::string(untitled));
        if (metadata.durationSeconds && *metadata.durationSeconds <= std::numeric_limits<int>::max() &&
            *metadata.durationSeconds >= std::numeric_limits<int>::min()) {
            result.durationSeconds = static_cast<int>(*metadata.durationSeconds);
        }
        result.channelName = metadata.channelName;
        result.thumbnailURL = metadata.thumbnailURL;
        result.videoDescription = metadata.description;
        return result;
    };
    return downloadAndTranscribeResolvedMedia(
        service,
        {.fetch = std::move(fetch),
         .metadataOverride = metadata,
         .sourceURL = std::move(request.sourceURL),
         .telemetrySource = TelemetryTranscriptionSource::podcast,
         .sourceType = Transcription::SourceType::podcast,
         .operation = request.operation,
         .persistResult = request.persistResult,
         .speechEngine = request.speechEngine,
         .diarizationServiceOverride = std::move(request.diarizationServiceOverride),
         .onProgress = request.onProgress},
        stop);
}

Transcription MediaLinkTranscriber::downloadAndTranscribeResolvedMedia(TranscriptionService& service,
                                                                       const ResolvedMediaRequest& request,
                                                                       std::stop_token stop) {
    const TranscriptionOperationContext& operation = request.operation;
    const auto report = [&request](const TranscriptionProgress& progress) {
        if (request.onProgress) request.onProgress(progress);
    };
    CleanUpSlot slot;

    // 1-2. Download.
    report(TranscriptionProgress::downloading(0));
    YouTubeDownloading::DownloadResult download;
    try {
        download = request.fetch([&report](int percent) { report(TranscriptionProgress::downloading(percent)); },
                                 stop);
    } catch (const CancellationError&) {
        Telemetry::send(telemetry_cases::TranscriptionCancelled{request.telemetrySource, std::nullopt, Stage::download});
        Telemetry::send(
            TranscriptionService::operationEvent(operation, ObservabilityOutcome::cancelled, Stage::download));
        throw;
    } catch (const std::exception& error) {
        auto event = TranscriptionService::operationEvent(operation, ObservabilityOutcome::failure, Stage::download);
        event.errorType = TelemetryErrorClassifier::classify(error);
        Telemetry::send(telemetry_cases::TranscriptionFailed{request.telemetrySource, Stage::download, *event.errorType,
                                                             TelemetryErrorClassifier::errorDetail(error)});
        Telemetry::send(event);
        throw;
    }

    // 3. From here on this routine owns the file until it hands it on.
    const fs::path file = download.audioFileURL;
    slot.hold(file);
    report(TranscriptionProgress::downloading(100));

    // 4. The duration known before reading the file.
    std::optional<std::int64_t> durationSeconds;
    const std::optional<ResolvedMediaMetadata>& source = request.metadataOverride;
    if (source && source->durationSeconds && *source->durationSeconds >= 1) {
        durationSeconds = source->durationSeconds;
    } else if (download.durationSeconds && *download.durationSeconds >= 1) {
        durationSeconds = *download.durationSeconds;
    }
    const std::optional<double> audioDuration =
        durationSeconds ? std::optional<double>(static_cast<double>(*durationSeconds)) : std::nullopt;

    // 5. Cancelled right after the download.
    if (stop.stop_requested()) {
        Telemetry::send(telemetry_cases::TranscriptionCancelled{request.telemetrySource, audioDuration, Stage::download});
        auto event = TranscriptionService::operationEvent(operation, ObservabilityOutcome::cancelled, Stage::download);
        event.audioDurationSeconds = audioDuration;
        Telemetry::send(event);
        throw CancellationError();
    }

    // 6-8. Keep policy, embedded metadata, merge and row.
    const bool kept = service.settings().shouldKeepDownloadedAudio() && request.persistResult;
    const MediaMetadata embedded = service.mediaMetadataExtractor()->metadata(file);
    const std::optional<std::string> downloadTitle =
        download.title == untitled ? std::nullopt : std::optional<std::string>(download.title);
    const std::string title = TranscriptionService::firstNonEmpty({source ? source->title : std::nullopt,
                                                                   downloadTitle, embedded.title, download.title})
                                  .value_or(std::string(untitled));
    const std::optional<std::string> channel = TranscriptionService::firstNonEmpty(
        {source ? source->channelName : std::nullopt, download.channelName, embedded.author});
    const std::optional<std::string> description = TranscriptionService::firstNonEmpty(
        {source ? source->description : std::nullopt, download.videoDescription, embedded.description});
    const std::optional<std::string> thumbnailURL =
        TranscriptionService::firstNonEmpty({source ? source->thumbnailURL : std::nullopt, download.thumbnailURL});
    const std::optional<std::int64_t> durationMs =
        durationSeconds ? millisecondsOf(durationSeconds) : embedded.durationMs;

    const Date now = Date::now();
    Transcription transcription;
    transcription.id = UUID();
    transcription.createdAt = now;
    transcription.updatedAt = now;
    transcription.fileName = title;
    if (kept) transcription.filePath = file.string();
    transcription.durationMs = durationMs;
    transcription.status = Transcription::TranscriptionStatus::processing;
    transcription.sourceURL = request.sourceURL;
    transcription.thumbnailURL = thumbnailURL;
    transcription.channelName = channel;
    transcription.videoDescription = description;
    transcription.sourceType = request.sourceType;

    // 9. Save, under the row's lease, held until its last status is written.
    std::unique_ptr<TranscriptionLease> lease;
    if (request.persistResult) {
        lease = TranscriptionLease::take(transcription.id);
        try {
            service.transcriptionRepository()->save(transcription);
        } catch (const std::exception& error) {
            auto event =
                TranscriptionService::operationEvent(operation, ObservabilityOutcome::failure, Stage::persistence);
            event.audioDurationSeconds = audioDuration;
            event.errorType = TelemetryErrorClassifier::classify(error);
            Telemetry::send(event);
            throw;
        }
        if (!thumbnailURL) service.cacheEmbeddedArtworkIfPresent(embedded, transcription.id);
    }

    // 10-11. Kept audio belongs to the library from now on.
    if (kept) slot.release();
    Telemetry::send(telemetry_cases::TranscriptionStarted{request.telemetrySource, audioDuration});

    // 12. The thumbnail, in the background; its failure is only logged.
    if (request.persistResult && thumbnailURL) {
        service.backgroundTasks().run(
            "transcription thumbnail download",
            Observability::propagatingOperationContext(
                [thumbnails = service.thumbnailCache(), logger = service.logger(), url = *thumbnailURL,
                 id = transcription.id](std::stop_token taskStop) {
                    try {
                        (void)thumbnails->downloadThumbnail(url, id, taskStop);
                    } catch (const std::exception& error) {
                        logger.error("transcription_thumbnail_download_failed",
                                     {{"id", id.uuidString()},
                                      {"error_type", TelemetryErrorClassifier::classify(error)},
                                      {"error_detail", platform::privateValue(std::string(error.what()))}});
                    }
                }));
    }

    // 13. The pipeline owns the file now (and deletes it unless kept).
    slot.release();
    Transcription result = service.transcribeAudio({.fileURL = file,
                                                    .source = request.telemetrySource,
                                                    .sttJob = STTJobKind::fileTranscription,
                                                    .tempFiles = {file},
                                                    .cleanUpDownloadedFiles = !kept,
                                                    .persistResult = request.persistResult,
                                                    .persistFailureStatus = true,
                                                    .speechEngine = request.speechEngine,
                                                    .diarizationServiceOverride = request.diarizationServiceOverride,
                                                    .onProgress = request.onProgress},
                                                   transcription, operation, stop);

    // 14. Kept audio that players cannot play becomes an M4A file later.
    if (kept && result.filePath && dependencies_.playbackConverter &&
        YouTubeAudioPlaybackConverter::needsConversion(*result.filePath)) {
        PlaybackConversionStep(dependencies_.playbackConverter, service.transcriptionRepository(),
                               service.backgroundTasks())
            .schedulePlaybackConversion(result.id, *result.filePath,
                                        YouTubeAudioArtifactMetadata(title, channel, description, thumbnailURL));
    }
    return result;
}

}  // namespace tolvane
