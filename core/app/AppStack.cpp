#include "core/app/AppStack.hpp"

#include "base/Error.hpp"
#include "core/attribution/SpeakerAttributionReadService.hpp"
#include "core/attribution/SpeakerMerger.hpp"
#include "core/diarization/LiveDiarizationServices.hpp"
#include "core/dictation/DictationRepository.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/media/AudioProcessor.hpp"
#include "core/media/BinaryBootstrap.hpp"
#include "core/media/MediaMetadataExtractor.hpp"
#include "core/media/PodcastAudioDownloader.hpp"
#include "core/media/PodcastDirectoryService.hpp"
#include "core/media/PodcastEpisodeResolver.hpp"
#include "core/media/PodcastQueryResolver.hpp"
#include "core/media/ThumbnailCacheService.hpp"
#include "core/media/YouTubeAudioPlaybackConverter.hpp"
#include "core/media/YouTubeDownloader.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/stt/engines/STTClient.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "core/transcription/MediaLinkTranscriber.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "core/transcription/TranscriptionService.hpp"

#include "platform/system/SystemInformation.hpp"
#include "speech/core/AppLogger.hpp"

#include <mutex>
#include <utility>

namespace tolvane {

namespace {

using Keys = UserDefaultsAppRuntimePreferences;

// The media links of a run. The downloader keeps its JavaScript runtime
// table: it hands a runtime only to a yt-dlp release that has the options for it.
std::shared_ptr<MediaLinkTranscriber> makeRunMediaLinks(YouTubeAudioQuality quality) {
    auto downloader = std::make_shared<YouTubeDownloader>(std::make_shared<BinaryBootstrap>(),
                                                          [quality] { return quality; });
    return std::make_shared<MediaLinkTranscriber>(MediaLinkTranscriber::Dependencies{
        .youtubeDownloader = downloader,
        .playbackConverter = std::make_shared<YouTubeAudioPlaybackConverter>(),
        .podcastResolver = std::make_shared<PodcastEpisodeResolver>(),
        .podcastSearchResolver = std::make_shared<PodcastQueryResolver>(std::make_shared<PodcastDirectoryService>()),
        .podcastAudioFetcher = std::make_shared<PodcastAudioDownloader>(),
    });
}

}  // namespace

// ==================================================================== run

TranscriptionRun::~TranscriptionRun() {
    try {
        client_->shutdown();
    } catch (...) {
        // Shutting down releases models; nothing is left to report it to.
    }
    service_.reset();
}

bool TranscriptionRun::speechModelsCached() const {
    const SpeechEngineFamily* family = engines_->family(modelKey_.engine());
    return family && family->isModelCached(modelKey_);
}

// ==================================================================== stack

AppStack::AppStack() : AppStack(Options{}) {}

AppStack::AppStack(Options options)
    : options_(std::move(options)),
      engines_(options_.engines ? options_.engines : SpeechEngineRegistry::standard()) {}

AppStack::~AppStack() = default;

void AppStack::built(std::string_view service) {
    built_.emplace_back(service);
    if (options_.onServiceBuilt) options_.onServiceBuilt(service);
}

platform::PreferencesDomain AppStack::defaults() {
    if (!defaults_) defaults_ = AppPaths::appDefaults(std::nullopt);
    return *defaults_;
}

std::shared_ptr<DatabaseQueue> AppStack::database() {
    if (!database_) {
        AppPaths::ensureDirectories();
        database_ = std::make_unique<DatabaseManager>(
            options_.databasePath ? *options_.databasePath : std::filesystem::path(AppPaths::databasePath()));
        built("database");
    }
    return database_->dbQueue();
}

std::shared_ptr<DictationRepository> AppStack::dictationRepository() {
    if (!dictations_) {
        dictations_ = std::make_shared<DictationRepository>(database());
        built("dictationRepository");
    }
    return dictations_;
}

std::shared_ptr<TranscriptionRepository> AppStack::transcriptionRepository() {
    if (!transcriptions_) {
        transcriptions_ = std::make_shared<TranscriptionRepository>(database());
        built("transcriptionRepository");
    }
    return transcriptions_;
}

std::shared_ptr<TranscriptionRepository> AppStack::transcriptionLibrary() {
    if (!library_) {
        const auto queue = database();
        TranscriptionRepository::Collaborators collaborators;
        collaborators.speakerAttribution = std::make_shared<SpeakerAttributionReadService>(queue);
        library_ = std::make_shared<TranscriptionRepository>(queue, std::move(collaborators));
        built("transcriptionLibrary");
    }
    return library_;
}

std::shared_ptr<SegmentRepository> AppStack::segmentRepository() {
    if (!segments_) {
        segments_ = std::make_shared<SegmentRepository>(database());
        built("segmentRepository");
    }
    return segments_;
}

std::shared_ptr<CustomWordRepository> AppStack::customWordRepository() {
    if (!customWords_) {
        customWords_ = std::make_shared<CustomWordRepository>(database());
        built("customWordRepository");
    }
    return customWords_;
}

std::shared_ptr<TextSnippetRepository> AppStack::textSnippetRepository() {
    if (!snippets_) {
        snippets_ = std::make_shared<TextSnippetRepository>(database());
        built("textSnippetRepository");
    }
    return snippets_;
}

SpeechEngineChoice AppStack::chooseSpeechEngine(const SpeechEngineRequest& request) {
    const std::uint64_t memory =
        options_.physicalMemoryBytes ? options_.physicalMemoryBytes() : platform::physicalMemoryBytes();
    return tolvane::chooseSpeechEngine(request, defaults(), memory, *engines_);
}

struct TranscriptionRun::SpeakerDetectionOutcome {
    std::mutex mutex;
    std::optional<std::string> failure;
};

std::optional<std::string> TranscriptionRun::takeSpeakerDetectionFailure() {
    if (!speakerDetection_) return std::nullopt;
    const std::lock_guard lock(speakerDetection_->mutex);
    return std::exchange(speakerDetection_->failure, std::nullopt);
}

namespace {

// While it lives, the speech package's warnings go to the log file only, not
// also to standard error.
class SpeechWarningsOffTheConsole {
public:
    SpeechWarningsOffTheConsole() : mirrored_(sonarith::AppLogger::mirrorsToConsole()) {
        sonarith::AppLogger::setMirrorsToConsole(false);
    }
    ~SpeechWarningsOffTheConsole() { sonarith::AppLogger::setMirrorsToConsole(mirrored_); }
    SpeechWarningsOffTheConsole(const SpeechWarningsOffTheConsole&) = delete;
    SpeechWarningsOffTheConsole& operator=(const SpeechWarningsOffTheConsole&) = delete;

private:
    bool mirrored_;
};

// A speaker-detection service that notes why detection failed before the
// failure reaches the transcription service (which carries on without
// speakers). The command says so in one line; the warnings the speech
// package logs on the way (a model fetch that failed) stay in the log file.
class FailureRecordingDiarizationService final : public DiarizationServiceProtocol {
public:
    FailureRecordingDiarizationService(std::shared_ptr<DiarizationServiceProtocol> inner,
                                       std::shared_ptr<TranscriptionRun::SpeakerDetectionOutcome> outcome)
        : inner_(std::move(inner)), outcome_(std::move(outcome)) {}

    TolvaneDiarizationResult diarize(const std::filesystem::path& audioURL,
                                     const std::optional<SpeakerDiarizationConstraint>& speakerConstraint,
                                     std::stop_token stop) override {
        const SpeechWarningsOffTheConsole quiet;
        try {
            return inner_->diarize(audioURL, speakerConstraint, std::move(stop));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            const std::lock_guard lock(outcome_->mutex);
            outcome_->failure = error.what();
            throw;
        }
    }
    void prepareModels(const ProgressCallback& onProgress, std::stop_token stop) override {
        const SpeechWarningsOffTheConsole quiet;
        inner_->prepareModels(onProgress, std::move(stop));
    }
    [[nodiscard]] bool isReady() override { return inner_->isReady(); }
    [[nodiscard]] bool hasCachedModels() override { return inner_->hasCachedModels(); }
    [[nodiscard]] std::optional<SpeakerDiarizationConstraint> explicitSpeakerConstraint() override {
        return inner_->explicitSpeakerConstraint();
    }

private:
    std::shared_ptr<DiarizationServiceProtocol> inner_;
    std::shared_ptr<TranscriptionRun::SpeakerDetectionOutcome> outcome_;
};

}  // namespace

std::unique_ptr<TranscriptionRun> AppStack::transcriptionRun(const TranscriptionRunRequest& request) {
    const platform::PreferencesDomain saved = defaults();
    const auto transcriptions = transcriptionRepository();
    const auto segments = segmentRepository();
    const auto customWords = customWordRepository();
    const auto snippets = textSnippetRepository();

    // Speaker detection, text mode, downloaded media.
    const bool diarize =
        request.speakerDetection.value_or(saved.boolValue(Keys::speakerDiarizationKey).value_or(true));
    const std::optional<SpeakerDiarizationConstraint> constraint =
        diarize ? request.speakerConstraint : std::optional<SpeakerDiarizationConstraint>();
    Dictation::ProcessingMode mode = Dictation::ProcessingMode::raw;
    if (request.processingMode) {
        mode = *request.processingMode;
    } else if (const auto storedMode = saved.stringValue(Keys::processingModeKey)) {
        mode = fromRaw<Dictation::ProcessingMode>(*storedMode).value_or(mode);
    }
    const YouTubeAudioQuality quality = request.mediaAudioQuality.value_or(
        saved.stringValue(Keys::youtubeAudioQualityKey) == "best_available" ? YouTubeAudioQuality::bestAvailable
                                                                            : YouTubeAudioQuality::m4a);
    const bool keepAudio =
        request.keepDownloadedAudio.value_or(saved.boolValue(Keys::saveTranscriptionAudioKey).value_or(true)) &&
        !request.transient;

    std::unique_ptr<TranscriptionRun> run(new TranscriptionRun());
    run->engines_ = engines_;
    run->modelKey_ = request.engine.variantKey();
    run->modelFolderToDownload_ = request.engine.modelFolderToDownload;

    // The speech client on the run's engine.
    STTClient::Configuration client;
    client.parakeetModelVariant = request.engine.parakeetModelVariant;
    client.speechEngine = request.engine.selection.engine;
    client.nemotronModelVariant = request.engine.nemotronModelVariant;
    client.defaults = saved;
    client.customWordRepository = customWords;
    client.engines = engines_;
    run->client_ = STTClient::make(std::move(client));
    built("speechClient");

    TranscriptionServiceDependencies dependencies;
    dependencies.audioProcessor = std::make_shared<AudioProcessor>();
    dependencies.sttTranscriber = run->client_;
    dependencies.transcriptionRepo = transcriptions;
    dependencies.segmentRepo = segments;
    dependencies.customWordRepo = customWords;
    dependencies.snippetRepo = snippets;
    dependencies.mediaLinks = makeRunMediaLinks(quality);
    // Speaker detection: with it on, the live factory's service for the
    // run's constraint (none: automatic speaker count); with it off, none.
    dependencies.diarizationServiceFactory = liveDiarizationServiceFactory();
    if (diarize) {
        run->speakerDetection_ = std::make_shared<TranscriptionRun::SpeakerDetectionOutcome>();
        if (auto service = dependencies.diarizationServiceFactory.make(constraint)) {
            dependencies.diarizationService =
                std::make_shared<FailureRecordingDiarizationService>(std::move(service), run->speakerDetection_);
        }
    }
    dependencies.speakerMerger = std::make_shared<SpeakerMerger>();
    dependencies.mediaMetadataExtractor = std::make_shared<AVMediaMetadataExtractor>();
    dependencies.thumbnailCache =
        std::shared_ptr<ThumbnailCaching>(&ThumbnailCacheService::shared(), [](ThumbnailCaching*) {});
    TranscriptionServiceSettings settings;
    settings.processingMode = [mode] { return mode; };
    settings.removeUmFiller = [saved] { return UserDefaultsAppRuntimePreferences::removeUmFiller(saved); };
    settings.shouldKeepDownloadedAudio = [keepAudio] { return keepAudio; };
    settings.shouldDiarize = [diarize] { return diarize; };
    settings.shouldDiarizeMeetings = [diarize] { return diarize; };
    run->service_ = std::make_unique<TranscriptionService>(std::move(dependencies), std::move(settings));
    built("transcriptionService");
    return run;
}

}  // namespace tolvane
