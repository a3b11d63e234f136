#pragma once
// The package's fixed values. The tables are built once, on first read, and
// never change afterwards; reading them is safe from any thread.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lyrebox {

struct ModelSupportConfig;

namespace Constants {

inline constexpr int maxTokenContext = 224;
inline constexpr std::string_view defaultLanguageCode = "en";
inline constexpr std::uint32_t defaultAudioReadFrameSize = 1323000;
inline constexpr int defaultWindowSamples = 480000;
// Nine characters: " ' “ ¡ ¿ ( [ { -
inline constexpr std::string_view defaultPrependPunctuations = "\"'\xE2\x80\x9C\xC2\xA1\xC2\xBF([{-";
// Seventeen characters: " ' . 。 , ， ! ！ ? ？ : ： ” ) ] } 、
inline constexpr std::string_view defaultAppendPunctuations =
    "\"'.\xE3\x80\x82,\xEF\xBC\x8C!\xEF\xBC\x81?\xEF\xBC\x9F:\xEF\xBC\x9A\xE2\x80\x9D)]}\xE3\x80\x81";
// The file name (also a glob pattern) of a model repository's support table.
inline constexpr std::string_view defaultRemoteConfigName = "config.json";
// "<", "|" and ">".
inline constexpr std::string_view specialTokenCharacters = "<|>";
// The repository of the Whisper model sets.
inline constexpr std::string_view defaultModelRepository = "quorvexinc/lyrebox-coreml";

// The model hub's base address: the speech package's registry address
// (REGISTRY_URL, else MODEL_REGISTRY_URL, else the public hub).
[[nodiscard]] std::string defaultRemoteEndpoint();

// Language name → code, 112 names in their stored order; several names
// share a code.
[[nodiscard]] const std::vector<std::pair<std::string, std::string>>& languages();
// The distinct codes of `languages` (100).
[[nodiscard]] const std::set<std::string>& languageCodes();

// The built-in support table, used whenever the repository's own cannot be had.
[[nodiscard]] const ModelSupportConfig& fallbackModelSupportConfig();
// Its known models (22 folder names).
[[nodiscard]] const std::vector<std::string>& knownModels();

}  // namespace Constants

}  // namespace lyrebox
