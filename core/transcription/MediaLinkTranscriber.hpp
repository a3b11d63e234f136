#pragma once
// The media-link road of the transcription service: a link is downloaded with
// the link downloader, a `processing` row is saved for it (only after the
// download succeeded, so a link that cannot be downloaded leaves nothing in
// the library), and the downloaded file runs through the service's pipeline.
//
//     auto links = std::make_shared<MediaLinkTranscriber>(MediaLinkTranscriber::Dependencies{
//         .youtubeDownloader = downloader, .playbackConverter = converter});
//     TranscriptionService service({..., .mediaLinks = links, ...});
//     Transcription done = service.transcribeURL("https://youtu.be/AbC_dEf-123", onProgress, stop);
//
// A link of the podcast directory that names a show (and perhaps an episode)
// takes the podcast road: the episode is resolved with the podcast resolver,
// and its audio is fetched with the podcast audio fetcher. A free-text podcast
// search is resolved with the podcast search resolver and takes the same
// road; its row's source link is the episode's audio link. A failure while
// resolving leaves no row. Every other link goes to the downloader, which
// accepts YouTube video links and any other http(s) link. The downloaded audio stays in the library (its
// path becomes the row's file path) only when the service's keep setting says
// so and the result is persisted; otherwise it is deleted at the latest when
// the pipeline ends, also after a failure. Kept audio in a container players
// cannot play (webm, weba, opus, ogg, mkv) is converted in the background
// afterwards. Each failure point sends its own telemetry, under the link's
// operation context.
//
// The object keeps no mutable state; calls may run on several threads.

#include "core/media/PodcastAudioDownloader.hpp"
#include "core/media/PodcastEpisodeResolver.hpp"
#include "core/media/PodcastQueryResolver.hpp"
#include "core/media/YouTubeAudioPlaybackConverter.hpp"
#include "core/media/YouTubeDownloader.hpp"
#include "core/transcription/TranscriptionService.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvane {

class MediaLinkTranscriber final : public MediaLinkTranscribing {
public:
    struct Dependencies {
        // None: every media link fails with `YouTubeDownloadError::ytDlpNotFound`.
        std::shared_ptr<YouTubeDownloading> youtubeDownloader{};
        // None: kept audio is never converted for playback.
        std::shared_ptr<YouTubeAudioPlaybackConverting> playbackConverter{};
        // None: every podcast link fails with PodcastResolveError::lookupFailed
        // "Podcast resolver unavailable".
        std::shared_ptr<PodcastResolving> podcastResolver{};
        // None: every podcast search fails with PodcastSearchError::requestFailed
        // "Podcast search resolver unavailable".
        std::shared_ptr<PodcastSearchResolving> podcastSearchResolver{};
        // None: a resolved episode fails its download with
        // PodcastAudioFetchError::requestFailed "Podcast audio fetcher unavailable".
        std::shared_ptr<PodcastAudioFetching> podcastAudioFetcher{};
    };

    // What a caller knows of the media before the download.
    struct ResolvedMediaMetadata {
        std::optional<std::string> title{};
        std::optional<std::string> channelName{};
        std::optional<std::string> thumbnailURL{};
        std::optional<std::string> description{};
        std::optional<std::int64_t> durationSeconds{};
    };

    using Fetch = std::function<YouTubeDownloading::DownloadResult(const YouTubeDownloading::ProgressHandler&,
                                                                   std::stop_token)>;

    // One download and transcription.
    struct ResolvedMediaRequest {
        // Fetches the audio into the downloads folder; throws on failure.
        Fetch fetch{};
        std::optional<ResolvedMediaMetadata> metadataOverride{};
        std::string sourceURL{};
        TelemetryTranscriptionSource telemetrySource = TelemetryTranscriptionSource::youtube;
        Transcription::SourceType sourceType = Transcription::SourceType::youtube;
        TranscriptionOperationContext operation;
        bool persistResult = true;
        std::optional<SpeechEngineSelection> speechEngine{};
        std::shared_ptr<DiarizationServiceProtocol> diarizationServiceOverride{};
        TranscriptionProgressCallback onProgress{};
    };

    explicit MediaLinkTranscriber(Dependencies dependencies);

    // Trims the link; a podcast link takes the podcast road. Otherwise builds
    // the link's operation context and, under it, downloads and transcribes
    // it. Without a downloader: one `transcriptionOperation` event with
    // outcome `unavailable` and `ytDlpNotFound`.
    Transcription transcribeURL(TranscriptionService& service, const LinkRequest& request,
                                std::stop_token stop) override;
    // Resolves the query (passed on exactly as given) to an episode and
    // transcribes its audio, without a diarization override.
    Transcription transcribePodcastQuery(TranscriptionService& service, const PodcastQueryRequest& request,
                                         std::stop_token stop) override;

    // The routine shared by the link roads: progress `downloading` 0, the
    // fetcher's percentages and 100; then the merged metadata, the row, the
    // thumbnail and the pipeline. Throws the failing step's error unchanged.
    Transcription downloadAndTranscribeResolvedMedia(TranscriptionService& service,
                                                     const ResolvedMediaRequest& request, std::stop_token stop);

    // The telemetry context of a (trimmed) media link: source `youtube`,
    // input kind `youtube` for a YouTube video link and `media` otherwise,
    // and the link's platform (`other` when unknown).
    [[nodiscard]] static TranscriptionOperationContext operationContext(std::string_view link);
    // The telemetry context of a podcast link or search: source and input
    // kind `podcast`, platform `applePodcasts`.
    [[nodiscard]] static TranscriptionOperationContext podcastOperationContext();
    // The episode as metadata known before the download.
    [[nodiscard]] static ResolvedMediaMetadata mediaMetadata(const ResolvedPodcastEpisode& episode);

private:
    Transcription transcribePodcastURL(TranscriptionService& service, const std::string& link,
                                       const LinkRequest& request, const std::optional<SpeechEngineSelection>& speechEngine,
                                       std::stop_token stop);
    // A resolved episode and how to transcribe it.
    struct EpisodeRequest {
        ResolvedPodcastEpisode episode{};
        // The row's source link: the podcast link, or the episode's audio for a search.
        std::string sourceURL{};
        TranscriptionOperationContext operation;
        bool persistResult = true;
        std::optional<SpeechEngineSelection> speechEngine{};
        std::shared_ptr<DiarizationServiceProtocol> diarizationServiceOverride{};
        TranscriptionProgressCallback onProgress{};
    };
    // Hands a resolved episode to the shared routine, fetching its audio with
    // the podcast audio fetcher.
    Transcription transcribeEpisode(TranscriptionService& service, EpisodeRequest request, std::stop_token stop);

    Dependencies dependencies_;
};

}  // namespace tolvane
