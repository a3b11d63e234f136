#pragma once
// Loads the LocalVQE enhancer's model and enhances whole signals and files
// with it. The model comes from the model hub (downloaded into
// <models root>/localvqe when missing), from a folder the caller names, or
// ready-made; its interface is checked when a stream is built over it.
//
//   auto manager = LocalVqeManager::load(LocalVqeConfig::defaultConfig());
//   std::vector<float> enhanced = manager->process(mic, reference);

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "speech/audio/AudioConverter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/localvqe/LocalVqeConfig.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

class LocalVqeStream;

class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    // Samples per model frame.
    static constexpr int hopSize = 256;
    // Samples by which the model's output lags its input.
    static constexpr int outputDelaySamples = 256;

    // Downloads the configuration's model file through the model hub when it
    // is missing (with the hub's recovery of a failed load) and loads it;
    // logs the time it took. Errors of the hub, the downloads and the model
    // runtime pass unchanged.
    [[nodiscard]] static std::unique_ptr<LocalVqeManager> load(LocalVqeConfig config,
                                                               const DownloadProgressHandler& progressHandler = {},
                                                               std::stop_token stop = {});
    // Opens the configuration's compiled model file in `modelDirectory`, with
    // no hub and no download. Throws LocalVqeError (modelLoadingFailed).
    [[nodiscard]] static std::unique_ptr<LocalVqeManager> loadFromDirectory(LocalVqeConfig config,
                                                                            const std::filesystem::path& modelDirectory);
    // Adopts a loaded model as it is.
    LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::MLModel> model);
    ~LocalVqeManager();
    LocalVqeManager(const LocalVqeManager&) = delete;
    LocalVqeManager& operator=(const LocalVqeManager&) = delete;

    // The package folder that holds the models root ("Sonarith" below the
    // user's data folder by default); not created.
    [[nodiscard]] static std::filesystem::path defaultBaseDirectory();

    [[nodiscard]] const LocalVqeConfig& config() const noexcept { return config_; }
    [[nodiscard]] bool isAvailable() const noexcept { return model_ != nullptr; }

    // A new stream over the model with the configuration's block size.
    // Throws LocalVqeError (notInitialized, modelLoadingFailed).
    [[nodiscard]] std::unique_ptr<LocalVqeStream> makeStream() const;

    // Enhances a whole signal on a stream of its own; returns as many samples
    // as `mic` has. Throws LocalVqeError (lengthMismatch, …), CancellationError.
    [[nodiscard]] std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                                             std::stop_token stop = {}) const;
    // The same against silence.
    [[nodiscard]] std::vector<float> process(std::span<const float> mic, std::stop_token stop = {}) const;
    // The microphone file against the reference file (silence when absent),
    // both converted to 16 kHz mono; the reference is padded with silence or
    // cut to the microphone's length. Nothing is written.
    [[nodiscard]] std::vector<float> process(const std::filesystem::path& micURL,
                                             const std::optional<std::filesystem::path>& referenceURL,
                                             std::stop_token stop = {}) const;

private:
    explicit LocalVqeManager(LocalVqeConfig config);

    AppLogger logger_;
    LocalVqeConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<platform::MLModel> model_;
};

}  // namespace sonarith
