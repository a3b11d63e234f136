#pragma once
// Diarizes a whole recording with the offline Sortformer model: 16 kHz mono
// samples become 128-bin log-mel features, cut into windows of 3072 mel
// frames that overlap by `overlapOutputFrames` output frames; each window
// gives 4 speaker slots every 80 ms; the windows are stitched into one
// prediction matrix (slots matched across windows through their overlap,
// shared frames averaged) which a new timeline turns into segments.
//
// Shareable between threads: `processComplete` holds the diarizer's lock for
// the whole call, model runs included (they write the bundle's shared input
// arrays), and takes the timeline's lock only inside it. Loading runs outside
// the lock; only installing the bundle takes it.
//
//   OfflineSortformerDiarizer diarizer;
//   diarizer.initializeFromHuggingFace();
//   auto timeline = diarizer.processComplete(samples, 48000);

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/diarization/common/DiarizerTimeline.hpp"
#include "speech/diarization/common/DiarizerTimelineConfig.hpp"
#include "speech/diarization/sortformer/OfflineSortformerConfig.hpp"
#include "speech/diarization/sortformer/OfflineSortformerModels.hpp"
#include "speech/hub/DownloadProgress.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>

namespace sonarith {

class AudioMelSpectrogram;

class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration: the config's slots and frame duration,
    // thresholds 0.5, no padding or minimums, all frames kept, sigmoids,
    // segments stored.
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    ~OfflineSortformerDiarizer();
    OfflineSortformerDiarizer(const OfflineSortformerDiarizer&) = delete;
    OfflineSortformerDiarizer& operator=(const OfflineSortformerDiarizer&) = delete;

    // Load or take a bundle and install it, replacing any earlier one.
    void initialize(const std::filesystem::path& modelPath,
                    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all);
    void initializeFromHuggingFace(platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                                   const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    void initialize(OfflineSortformerModels models);

    [[nodiscard]] bool isAvailable() const;
    [[nodiscard]] const OfflineSortformerConfig& config() const { return config_; }
    [[nodiscard]] const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }

    // A new timeline holding every slot's finalized segments. No source rate
    // means the samples are at `config().sampleRate`; another rate is
    // resampled first. SortformerError::notInitialized without a bundle.
    [[nodiscard]] std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                                    std::optional<double> sourceSampleRate = std::nullopt);
    // The file read as mono samples at `config().sampleRate`, then diarized.
    [[nodiscard]] std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL);

private:
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace sonarith
