#pragma once
// The FSMN voice activity detector: a whole recording of 16 kHz mono samples
// is scored in windows of at most 488,320 samples (3,052 frames of 10 ms),
// each window's frames padded to 512, 1,024, 2,048 or 3,072 for the scorer,
// and the per-frame silence probabilities become speech segments with a
// 20-frame sliding-window decision. Whole files only; no streaming form.
//
// The manager keeps only its models; each call is independent. One mutex is
// held for each public call, so one recording is scored at a time.
//
//   auto vad = FsmnVadManager::load();
//   for (const FsmnVadSegment& segment : vad->detect(samples)) use(segment.startMs, segment.endMs);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "speech/hub/DownloadProgress.hpp"
#include "speech/vad/FsmnVadModels.hpp"
#include "speech/vad/FsmnVadSegment.hpp"

namespace sonarith {

class FsmnVadManager {
public:
    static constexpr std::int64_t samplesPerFrame = 160;
    static constexpr std::int64_t windowSamples = 488'320;
    // Frames a later window repeats from the one before.
    static constexpr std::int64_t overlapFrames = 2;
    // The frame counts the scorer is given; the last is the most it takes.
    static constexpr std::int64_t scorerBuckets[] = {512, 1024, 2048, 3072};
    static constexpr std::int64_t featureCount = 400;

    // Downloads the models when missing, loads them and returns a manager.
    [[nodiscard]] static std::unique_ptr<FsmnVadManager> load(const DownloadProgressHandler& progressHandler = {},
                                                              std::stop_token stop = {});

    explicit FsmnVadManager(FsmnVadModels models);
    FsmnVadManager(const FsmnVadManager&) = delete;
    FsmnVadManager& operator=(const FsmnVadManager&) = delete;

    [[nodiscard]] const FsmnVadModels& models() const { return models_; }

    // Speech segments of 16 kHz mono samples, in time order. Prediction
    // errors pass unchanged; a model without its output or with too small an
    // output throws ASRError::processingFailed.
    [[nodiscard]] std::vector<FsmnVadSegment> detect(std::span<const float> audio);
    // The file converted to 16 kHz mono first; the converter's errors pass unchanged.
    [[nodiscard]] std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);

    // One silence probability per 10 ms frame of the recording (the input of
    // `decide`); empty audio gives none.
    [[nodiscard]] std::vector<float> silenceProbabilities(std::span<const float> audio);

    // Frames to segments: a frame is speech when its silence probability is
    // at most 0.2; speech starts when 15 of the last 20 frames are speech
    // (35 frames earlier), ends 80 frames after the window last held enough
    // speech, and is cut after 6,000 frames (60 s).
    [[nodiscard]] static std::vector<FsmnVadSegment> decide(std::span<const float> silenceProbabilities);

private:
    [[nodiscard]] std::vector<float> scoreRecording(std::span<const float> audio) const;
    [[nodiscard]] std::vector<float> scoreWindow(std::span<const float> window) const;

    std::mutex mutex_;
    const FsmnVadModels models_;
};

}  // namespace sonarith
