#pragma once
// The neural voice activity detector: the Silero model scores 16 kHz mono
// audio in chunks of 4096 samples (256 ms), each chunk preceded by the last
// 64 samples of the one before and continuing the network's recurrent state,
// so that consecutive chunks are scored as one signal. On that scorer sit
// whole-signal scoring, offline segmentation into speech regions and a
// streaming detector of speech starts and ends.
//
// The manager keeps only its model: the recurrent state and the stream state
// belong to the caller and come back with each chunk, so one manager serves
// any number of signals. One mutex is held for each public call (the pooled
// model inputs are shared by every call); the value types may cross threads.
//
//   auto vad = VadManager::load(VadConfig::defaultConfig(), baseFolder);
//   VadStreamState stream = vad->makeStreamState();
//   for (const auto& window : windows) {
//       VadStreamResult result = vad->processStreamingChunk(window, stream, VadSegmentationConfig::defaultConfig());
//       stream = result.state;
//       if (result.event && result.event->isEnd()) cutAt(result.event->sampleIndex);
//   }

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/audio/AudioConverter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"
#include "speech/vad/VadConfig.hpp"
#include "speech/vad/VadError.hpp"
#include "speech/vad/VadSegmentation.hpp"
#include "speech/vad/VadStream.hpp"

namespace platform {
class MLModel;
class PcmBuffer;
}  // namespace platform

namespace sonarith {

class VadManager {
public:
    static constexpr int chunkSize = 4096;
    static constexpr int sampleRate = 16000;

    // What loading asks of the model hub: the named compiled models of a
    // repository below a models folder, keyed by file name. The default is
    // `ModelHub::loadModels` with the default download configuration.
    struct HubLoadRequest {
        Repo repo;
        std::vector<std::string> modelNames;
        std::filesystem::path modelsDirectory;
        platform::MLComputeUnits computeUnits;
        DownloadProgressHandler progressHandler;
        std::stop_token stop;
    };
    using HubLoader = std::function<std::map<std::string, std::shared_ptr<platform::MLModel>>(const HubLoadRequest&)>;

    // Loads the model from <modelDirectory>/Models/silero-vad through the
    // model hub (downloading what is missing, with the hub's recovery from a
    // damaged folder) and returns a ready manager. The hub's errors pass
    // unchanged; a load that gives no VAD model throws
    // VadError::modelLoadingFailed. `progressHandler` hears the download.
    [[nodiscard]] static std::unique_ptr<VadManager> load(const VadConfig& config,
                                                          const std::filesystem::path& modelDirectory,
                                                          const DownloadProgressHandler& progressHandler = {},
                                                          std::stop_token stop = {});
    // As above with the package's folder (the parent of the hub's default models folder).
    [[nodiscard]] static std::unique_ptr<VadManager> load(const VadConfig& config,
                                                          const DownloadProgressHandler& progressHandler = {},
                                                          std::stop_token stop = {});
    // The same with the hub call replaced (tests); no folder means the package's.
    [[nodiscard]] static std::unique_ptr<VadManager> loadUsing(const VadConfig& config,
                                                          const std::optional<std::filesystem::path>& modelDirectory,
                                                          const DownloadProgressHandler& progressHandler,
                                                          const HubLoader& hubLoader, std::stop_token stop = {});

    // A manager over a model that is already loaded.
    VadManager(const VadConfig& config, std::shared_ptr<platform::MLModel> vadModel);

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    [[nodiscard]] bool isAvailable() const;
    [[nodiscard]] const VadConfig& config() const { return config_; }
    [[nodiscard]] const VadConfig& currentConfig() const { return config_; }
    [[nodiscard]] const AppLogger& logger() const { return logger_; }

    // Scores one chunk, normalised to 4096 samples: a longer one is cut to
    // its first 4096, a shorter one extended with copies of its last sample
    // (an empty one becomes zeros). Without a state the zero state is used.
    // Throws VadError::notInitialized without a model and
    // VadError::modelProcessingFailed when the model fails or its outputs
    // are missing or too short.
    [[nodiscard]] VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);

    // One result per chunk of 4096 samples from sample 0 (the last chunk
    // holds the remainder), starting from the zero state. No samples give no
    // results; the first error is thrown and no partial list is returned.
    [[nodiscard]] std::vector<VadResult> process(std::span<const float> samples);
    // An audio file or a PCM buffer, converted to 16 kHz mono first; the
    // converter's errors pass unchanged.
    [[nodiscard]] std::vector<VadResult> process(const std::filesystem::path& audioFile);
    [[nodiscard]] std::vector<VadResult> process(const platform::PcmBuffer& buffer);

    // Speech regions of 16 kHz samples: scored with `process`, then segmented.
    [[nodiscard]] std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // Speech regions from chunk results (one per 4096 samples, in order) of
    // audio `totalSamples` long. Cannot fail.
    [[nodiscard]] std::vector<VadSegment> segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // The samples of each speech region, in order.
    [[nodiscard]] std::vector<std::vector<float>> segmentSpeechAudio(
        std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());

    // A fresh stream: zero model state, idle, nothing processed. Needs no model.
    [[nodiscard]] VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    // Scores the next chunk of a stream (normally 4096 samples) and advances
    // its state, giving at most one speech start or end. Reads the
    // configuration's minimum silence, padding and thresholds. With
    // `returnSeconds` events carry their time rounded to `timeResolution`
    // decimals. Throws the scoring errors; `state` stays valid for the next chunk.
    [[nodiscard]] VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig(),
                                                        bool returnSeconds = false, int timeResolution = 1);

private:
    struct Loaded {};
    VadManager(Loaded, const VadConfig& config, std::shared_ptr<platform::MLModel> vadModel);

    // Scores one chunk; the caller holds `mutex_`.
    [[nodiscard]] VadResult scoreChunk(std::span<const float> chunk, const VadState& state);
    [[nodiscard]] std::vector<VadResult> scoreSignal(std::span<const float> samples);
    [[nodiscard]] std::vector<VadSegment> segmentResults(std::span<const VadResult> results, std::int64_t totalSamples,
                                                         const VadSegmentationConfig& config) const;

    // The manager's threshold, or the one derived from an explicit end threshold.
    [[nodiscard]] float speechStartThreshold(const VadSegmentationConfig& config) const;

    mutable std::mutex mutex_;
    AppLogger logger_;
    const VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::MLModel> vadModel_;
};

}  // namespace sonarith
