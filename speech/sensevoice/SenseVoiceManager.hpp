#pragma once
// The SenseVoice recognizer: one piece of 16 kHz mono audio (at most 1800
// feature frames; longer audio is cut with a warning) through the
// preprocessor and the bucketed encoder, greedy CTC decoding, and the tags
// the model writes ("<|en|>", "<|NEUTRAL|>", …) taken out of the text. Calls
// run one at a time.
//
// Usage:
//     auto recognizer = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8);
//     SenseVoiceTranscription result = recognizer->transcribeDetailed(samples);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/sensevoice/SenseVoiceModels.hpp"

namespace sonarith {

struct SenseVoiceTranscription {
    std::string text;                     // tags removed, spaces and tabs trimmed
    std::optional<std::string> language;  // the first language tag, else the first tag
    std::vector<std::string> tags;        // every tag name in order
    bool operator==(const SenseVoiceTranscription&) const = default;
};

class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                      std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

    // Category "SenseVoiceManager".
    [[nodiscard]] static const AppLogger& logger();

    // Obtains the model set as SenseVoiceModels::downloadAndLoad does, with
    // the default language and text-normalisation ids.
    [[nodiscard]] static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                                 const DownloadProgressHandler& progressHandler = {},
                                                                 std::stop_token stop = {});

    [[nodiscard]] std::string transcribe(const std::filesystem::path& audioURL);
    [[nodiscard]] std::string transcribe(std::span<const float> audio);
    [[nodiscard]] SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

    // Decoding steps, open for tests.
    // Greedy CTC: ids that are not blank and differ from the id before them.
    [[nodiscard]] static std::vector<std::int64_t> collapseCtcIds(std::span<const std::int64_t> frameIds);
    // Tags out of a raw text, the language among them, the rest trimmed.
    [[nodiscard]] static SenseVoiceTranscription splitTags(const std::string& rawText);

private:
    std::string decodeRaw(std::span<const float> audio) const;

    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    std::mutex mutex_;
};

}  // namespace sonarith
