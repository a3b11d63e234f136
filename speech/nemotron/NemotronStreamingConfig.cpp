#include "speech/nemotron/NemotronStreamingConfig.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "speech/core/ASRError.hpp"

namespace sonarith {

namespace {

// Bins of the 512-point spectrum every mel filter spans.
constexpr std::int64_t kNemotronSpectrumBins = 257;

// A JSON number with an integral value that fits 64 bits.
std::optional<std::int64_t> nemotronMetadataInteger(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is the first double outside the range.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return std::int64_t(number);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> nemotronMetadataIntegers(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::int64_t> list;
    for (const auto& element : value) {
        const auto number = nemotronMetadataInteger(element);
        if (!number) return std::nullopt;
        list.push_back(*number);
    }
    return list;
}

[[noreturn]] void failNemotronMetadataValue(std::string_view key) {
    throw ASRError::processingFailed("Invalid metadata.json value for " + std::string(key));
}

// The product of positive factors, or none when it passes the tensor limit.
std::optional<std::int64_t> nemotronBoundedProduct(std::initializer_list<std::int64_t> factors) {
    std::int64_t product = 1;
    for (const std::int64_t factor : factors) {
        if (factor < 1 || __builtin_mul_overflow(product, factor, &product) ||
            product > NemotronStreamingConfig::maxTensorElements) {
            return std::nullopt;
        }
    }
    return product;
}

bool isBoundedNemotronShape(const std::vector<std::int64_t>& shape) {
    if (shape.empty()) return false;
    std::int64_t product = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 1 || __builtin_mul_overflow(product, dimension, &product) ||
            product > NemotronStreamingConfig::maxTensorElements) {
            return false;
        }
    }
    return true;
}

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::fileDefaults() {
    NemotronStreamingConfig config;
    config.chunkMelFrames = 112;
    config.chunkMs = 1120;
    config.totalMelFrames = 121;
    return config;
}

NemotronStreamingConfig NemotronStreamingConfig::load(const std::filesystem::path& from) {
    const std::string text = platform::readFile(from);
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        throw tolvane::GenericError("NSCocoaErrorDomain", "propertyListReadCorrupt",
                                    "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    }
    if (!json.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");

    NemotronStreamingConfig config = fileDefaults();
    const auto readInteger = [&](const char* key, std::int64_t& field) {
        const auto found = json.find(key);
        if (found == json.end()) return;
        if (const auto number = nemotronMetadataInteger(*found)) field = *number;
    };
    const auto readShape = [&](const char* key, std::vector<std::int64_t>& field) {
        const auto found = json.find(key);
        if (found == json.end()) return;
        if (auto list = nemotronMetadataIntegers(*found)) field = std::move(*list);
    };
    readInteger("sample_rate", config.sampleRate);
    readInteger("mel_features", config.melFeatures);
    readInteger("chunk_mel_frames", config.chunkMelFrames);
    readInteger("chunk_ms", config.chunkMs);
    readInteger("pre_encode_cache", config.preEncodeCache);
    readInteger("total_mel_frames", config.totalMelFrames);
    readInteger("vocab_size", config.vocabSize);
    readInteger("blank_idx", config.blankIdx);
    readInteger("encoder_dim", config.encoderDim);
    readInteger("decoder_hidden", config.decoderHidden);
    readInteger("decoder_layers", config.decoderLayers);
    readShape("cache_channel_shape", config.cacheChannelShape);
    readShape("cache_time_shape", config.cacheTimeShape);
    config.validate();
    return config;
}

void NemotronStreamingConfig::validate() const {
    // One chunk's mel features hold one frame more than the chunk.
    if (chunkMelFrames < 1 || chunkMelFrames >= maxTensorElements ||
        !nemotronBoundedProduct({chunkMelFrames + 1, melHopSamples})) {
        failNemotronMetadataValue("chunk_mel_frames");
    }
    if (melFeatures < 1 || !nemotronBoundedProduct({melFeatures, kNemotronSpectrumBins}) ||
        !nemotronBoundedProduct({melFeatures, chunkMelFrames + 1})) {
        failNemotronMetadataValue("mel_features");
    }
    if (totalMelFrames < 0 || (totalMelFrames > 0 && !nemotronBoundedProduct({melFeatures, totalMelFrames})) ||
        totalMelFrames > std::numeric_limits<std::int32_t>::max()) {
        failNemotronMetadataValue("total_mel_frames");
    }
    if (preEncodeCache < 0 || preEncodeCache > totalMelFrames) failNemotronMetadataValue("pre_encode_cache");
    if (!isBoundedNemotronShape(cacheChannelShape)) failNemotronMetadataValue("cache_channel_shape");
    if (!isBoundedNemotronShape(cacheTimeShape)) failNemotronMetadataValue("cache_time_shape");
    if (decoderLayers < 1 || decoderLayers > maxTensorElements) failNemotronMetadataValue("decoder_layers");
    if (!nemotronBoundedProduct({decoderLayers, decoderHidden})) failNemotronMetadataValue("decoder_hidden");
    if (blankIdx < 0 || blankIdx > std::numeric_limits<std::int32_t>::max()) failNemotronMetadataValue("blank_idx");
}

}  // namespace sonarith
