#include "core/transcription/PlaybackConversionStep.hpp"

#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/log/Logger.hpp"

#include <filesystem>

namespace tolvane {

namespace {

const platform::Logger& playbackConversionStepLogger() {
    static const platform::Logger instance("com.tolvane.core", "TranscriptionService");
    return instance;
}

}  // namespace

PlaybackConversionStep::PlaybackConversionStep(std::shared_ptr<YouTubeAudioPlaybackConverting> playbackConverter,
                                               std::shared_ptr<TranscriptionRepositoryProtocol> transcriptionRepo,
                                               BackgroundTasks& tasks)
    : playbackConverter_(std::move(playbackConverter)), transcriptionRepo_(std::move(transcriptionRepo)), tasks_(tasks) {}

void PlaybackConversionStep::schedulePlaybackConversion(const UUID& transcriptionId, const std::string& inputPath,
                                                        const std::optional<YouTubeAudioArtifactMetadata>& metadata) {
    // The task holds its own copies of the collaborators and inputs, never
    // this object, which may be gone before the task ends.
    tasks_.run("playback conversion",
               [step = PlaybackConversionStep(playbackConverter_, transcriptionRepo_, tasks_), transcriptionId,
                inputPath, metadata](std::stop_token stopToken) {
                   step.run(transcriptionId, inputPath, metadata, std::move(stopToken));
               });
}

void PlaybackConversionStep::run(const UUID& transcriptionId, const std::string& inputPath,
                                 const std::optional<YouTubeAudioArtifactMetadata>& metadata,
                                 std::stop_token stopToken) const {
    try {
        const std::string outputPath =
            playbackConverter_->convertToPlayableM4AIfNeeded(inputPath, metadata, std::move(stopToken));
        if (outputPath == inputPath) return;
        transcriptionRepo_->updateFilePath(transcriptionId, outputPath);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        playbackConversionStepLogger().error("youtube_audio_postprocess_failed",
                       {{"id", transcriptionId.uuidString()},
                        {"error_type", TelemetryErrorClassifier::classify(error)},
                        {"error_detail", platform::privateValue(std::string(error.what()))}});
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(inputPath, ignored);
    playbackConversionStepLogger().info("youtube_audio_postprocessed", {{"id", transcriptionId.uuidString()}});
}

}  // namespace tolvane
