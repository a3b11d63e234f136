#include "speech/diarization/sortformer/OfflineSortformerDiarizer.hpp"

#include "speech/audio/AudioConverter.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/sortformer/SortformerError.hpp"
#include "speech/diarization/sortformer/SortformerFeatureLoader.hpp"
#include "speech/diarization/sortformer/SortformerSpeakerStitcher.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace sonarith {

namespace fs = std::filesystem;

namespace {

const AppLogger& offlineSortformerDiarizerLogger() {
    static const AppLogger instance("OfflineSortformerDiarizer");
    return instance;
}

DiarizerTimelineConfig defaultTimelineConfig(const OfflineSortformerConfig& config) {
    return DiarizerTimelineConfig::defaultConfig(config.numSpeakers, config.frameDurationSeconds());
}

// The stitched prediction matrix of all windows, frame-major.
struct Stitched {
    std::vector<float> matrix;
    int windows = 0;
    std::size_t frames = 0;
};

Stitched stitchWindows(OfflineSortformerModels& models, const OfflineSortformerConfig& config,
                       std::span<const float> mel, std::size_t melFrames) {
    const std::size_t bins = std::size_t(config.melFeatures);
    const std::size_t slots = std::size_t(config.numSpeakers);
    const std::size_t sub = std::size_t(config.subsamplingFactor);
    const std::size_t outputFrames = std::size_t(config.windowOutputFrames);
    const std::size_t window = std::size_t(config.windowMelFrames());
    const int overlap = std::min(config.overlapOutputFrames, config.windowOutputFrames - 1);
    const std::size_t overlapFrames = std::size_t(std::max(overlap, 0));
    const std::size_t melStride = (outputFrames - overlapFrames) * sub;

    Stitched out;
    out.frames = (melFrames + sub - 1) / sub;
    out.matrix.assign(out.frames * slots, 0.0F);
    std::vector<bool> written(out.frames, false);

    for (std::size_t s = 0; s < melFrames; s += melStride) {
        const std::size_t valid = std::min(melFrames - s, window);
        const std::vector<float> preds = models.runOffline(mel.subspan(s * bins), int(valid));
        const std::size_t m = s / sub;
        const std::size_t count = std::min((valid + sub - 1) / sub, outputFrames);

        std::vector<int> mapping(slots);
        for (std::size_t q = 0; q < slots; ++q) mapping[q] = int(q);
        if (out.windows > 0 && overlap >= 1) {
            const std::size_t shared = std::min({out.frames - m, count, overlapFrames});
            if (shared >= 1) {
                mapping = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(out.matrix).subspan(m * slots, shared * slots),
                    std::span<const float>(preds).first(shared * slots), int(shared), int(slots));
            }
        }
        for (std::size_t i = 0; i < count && m + i < out.frames; ++i) {
            const std::size_t g = m + i;
            for (std::size_t q = 0; q < slots; ++q) {
                const float value = preds[i * slots + q];
                float& target = out.matrix[g * slots + std::size_t(mapping[q])];
                target = written[g] ? 0.5F * (target + value) : value;
            }
            written[g] = true;
        }
        ++out.windows;
        if (melFrames - s < window) break;
    }
    return out;
}

}  // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config),
      timelineConfig_(timelineConfig.value_or(defaultTimelineConfig(config))),
      melSpectrogram_(SortformerFeatureLoader::makeMelSpectrogram()) {}

OfflineSortformerDiarizer::~OfflineSortformerDiarizer() = default;

void OfflineSortformerDiarizer::initialize(const fs::path& modelPath, platform::MLComputeUnits computeUnits) {
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::MLComputeUnits computeUnits,
                                                          const DownloadProgressHandler& progressHandler,
                                                          std::stop_token stop) {
    initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler,
                                                            stop));
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();

    std::vector<float> resampled;
    if (sourceSampleRate && *sourceSampleRate != double(config_.sampleRate) && !samples.empty()) {
        resampled = AudioConverter(double(config_.sampleRate), false).resample(samples, *sourceSampleRate);
        samples = resampled;
    }
    auto timeline = std::make_shared<DiarizerTimeline>(timelineConfig_);
    if (samples.empty()) return timeline;

    const auto mel = melSpectrogram_->computeFlatTransposed(samples);
    if (mel.melLength <= 0) return timeline;

    const Stitched stitched = stitchWindows(*models_, config_, mel.mel, std::size_t(mel.melLength));
    offlineSortformerDiarizerLogger().info("Offline diarization: " + std::to_string(stitched.windows) + " window(s), " +
                  std::to_string(stitched.frames) + " frames");

    timeline->withLock([&](DiarizerTimeline::LockedTimeline& locked) {
        locked.verifyPredictionCounts(stitched.matrix.size(), 0);
        locked._resetUnlocked(false);
        locked._finalizedPredictions() = stitched.matrix;
        locked._tentativePredictions().clear();
        std::vector<DiarizerSegment> finalized;
        std::vector<DiarizerSegment> tentative;
        locked.updateSegments(locked._finalizedPredictions(), true, false, finalized, tentative);
        locked.finalizedCursorFrame() =
            std::int64_t(stitched.matrix.size()) / std::max<std::int64_t>(locked.config().numSpeakers, 1);
        locked.updateSegments({}, false, true, finalized, tentative);
        locked._finalizeUnlocked();
    });
    return timeline;
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const fs::path& audioFileURL) {
    const auto samples = AudioConverter(double(config_.sampleRate), false).resampleAudioFile(audioFileURL);
    return processComplete(samples, std::nullopt);
}

}  // namespace sonarith
