#pragma once
// The background step after a media-link or podcast transcription that keeps
// its downloaded audio: audio in a container players cannot play is
// converted into a tagged M4A file beside it, the transcription row is
// pointed at the new file, and the download is deleted.
//
//     PlaybackConversionStep step(converter, repository);
//     step.schedulePlaybackConversion(transcription.id, *transcription.filePath, metadata);
//     ...                                        // main drains BackgroundTasks before exit
//
// The row changes only after the converter has produced its file, and the
// download is deleted only after the row points at the new file, so the row
// never points at a missing file because of this step. A conversion cut short
// by the drain at exit is cancelled: its temporary files are removed and the
// row keeps the download.

#include "base/BackgroundTasks.hpp"
#include "base/UUID.hpp"
#include "core/media/YouTubeAudioPlaybackConverter.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tolvane {

class TranscriptionRepositoryProtocol;

class PlaybackConversionStep {
public:
    PlaybackConversionStep(std::shared_ptr<YouTubeAudioPlaybackConverting> playbackConverter,
                           std::shared_ptr<TranscriptionRepositoryProtocol> transcriptionRepo,
                           BackgroundTasks& tasks = BackgroundTasks::shared());

    // Starts the conversion in the background and returns at once. The
    // inputs are copied; nobody waits for the result.
    void schedulePlaybackConversion(const UUID& transcriptionId, const std::string& inputPath,
                                    const std::optional<YouTubeAudioArtifactMetadata>& metadata);

    // The work of one conversion on the calling thread. A converter answering
    // with the input path changes nothing. A failure of the conversion or of
    // the row update is logged ("youtube_audio_postprocess_failed") and leaves
    // the row on the input; after a failed update both files stay. A stop
    // request ends the call with `CancellationError`, the row unchanged.
    void run(const UUID& transcriptionId, const std::string& inputPath,
             const std::optional<YouTubeAudioArtifactMetadata>& metadata, std::stop_token stopToken) const;

private:
    std::shared_ptr<YouTubeAudioPlaybackConverting> playbackConverter_;
    std::shared_ptr<TranscriptionRepositoryProtocol> transcriptionRepo_;
    BackgroundTasks& tasks_;
};

}  // namespace tolvane
