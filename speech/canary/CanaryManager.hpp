#pragma once
// The Canary 1B v2 recognizer: 16 kHz mono speech to text. Audio of up to
// 15 s is one window; longer audio is cut into 15 s windows that overlap by
// 3 s, each decoded on its own and their token streams joined where they
// agree. A window runs the preprocessor and the encoder once, then the
// decoder (over the whole token sequence, no key-value cache) and the
// projection once per token, from the ten-token prompt until the end token
// or a full decoder input.
//
//     auto manager = CanaryManager::load(CanaryPrecision::int4);
//     std::string text = manager.transcribe(samples);
//
// One call runs at a time: a transcription holds the manager's lock for its
// whole length (it calls out to no other service).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/canary/CanaryModels.hpp"

namespace sonarith {

class CanaryManager {
public:
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

    // `CanaryModels::download` without force, `CanaryModels::load`, and a
    // manager with the English transcription prompt.
    [[nodiscard]] static CanaryManager load(CanaryPrecision precision, const DownloadProgressHandler& progressHandler = {},
                                            std::stop_token stop = {});

    // Category "CanaryManager".
    [[nodiscard]] static const AppLogger& logger();

    [[nodiscard]] const CanaryModels& models() const { return models_; }
    [[nodiscard]] const std::vector<std::int32_t>& prompt() const { return prompt_; }

    // The file converted to 16 kHz mono samples, then transcribed.
    // Conversion errors pass unchanged.
    [[nodiscard]] std::string transcribe(const std::filesystem::path& audioURL);

    // Throws ASRError::processingFailed when a model leaves out an output or
    // gives one of a shape that cannot be read; model and array errors pass
    // unchanged. Any window's failure fails the call.
    [[nodiscard]] std::string transcribe(std::span<const float> audio);

    // The token streams of two overlapping windows joined (the same merge as
    // the Cohere recognizer's).
    [[nodiscard]] static std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                            int windowTokens, int minMatch);

private:
    [[nodiscard]] std::vector<int> transcribeWindow(std::span<const float> window) const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    std::mutex mutex_;
};

}  // namespace sonarith
