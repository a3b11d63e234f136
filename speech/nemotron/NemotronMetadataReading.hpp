#pragma once
// What the English and the multilingual "metadata.json" readers share: the
// file read as a JSON value, the integer and integer-list values, and the
// checks that the geometry both files describe can size the tensors this
// process allocates. Only the two readers include this header.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/nemotron/NemotronStreamingConfig.hpp"

namespace sonarith {

// The keys both files share.
namespace NemotronMetadataKey {
inline constexpr std::string_view sampleRate = "sample_rate";
inline constexpr std::string_view melFeatures = "mel_features";
inline constexpr std::string_view chunkMelFrames = "chunk_mel_frames";
inline constexpr std::string_view chunkMs = "chunk_ms";
inline constexpr std::string_view preEncodeCache = "pre_encode_cache";
inline constexpr std::string_view totalMelFrames = "total_mel_frames";
inline constexpr std::string_view vocabSize = "vocab_size";
inline constexpr std::string_view blankIdx = "blank_idx";
inline constexpr std::string_view encoderDim = "encoder_dim";
inline constexpr std::string_view decoderHidden = "decoder_hidden";
inline constexpr std::string_view decoderLayers = "decoder_layers";
inline constexpr std::string_view cacheChannelShape = "cache_channel_shape";
inline constexpr std::string_view cacheTimeShape = "cache_time_shape";
}  // namespace NemotronMetadataKey

// The parsed file. Throws the file system's error for an unreadable file and
// an NSCocoaErrorDomain error for text that is not JSON.
[[nodiscard]] nlohmann::json readNemotronMetadataJSON(const std::filesystem::path& file);

// The value of `key` in the object `json`, when present.
[[nodiscard]] const nlohmann::json* nemotronMetadataValue(const nlohmann::json& json, std::string_view key);

// A JSON number with an integral value that fits 64 bits.
[[nodiscard]] std::optional<std::int64_t> nemotronMetadataInteger(const nlohmann::json& value);
// An array of such numbers.
[[nodiscard]] std::optional<std::vector<std::int64_t>> nemotronMetadataIntegers(const nlohmann::json& value);

// Throws ASRError.processingFailed "Invalid <fileName> value for <key>".
[[noreturn]] void failNemotronMetadataValue(std::string_view fileName, std::string_view key);

// The checks `NemotronStreamingConfig::validate` describes, naming the file
// as `fileName` in the error.
void validateNemotronGeometry(const NemotronStreamingConfig& geometry, std::string_view fileName);

}  // namespace sonarith
