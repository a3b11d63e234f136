#include "speech/nemotron/NemotronMetadataReading.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "speech/core/ASRError.hpp"

namespace sonarith {

namespace {

// Bins of the 512-point spectrum every mel filter spans.
constexpr std::int64_t kNemotronSpectrumBins = 257;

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

nlohmann::json readNemotronMetadataJSON(const std::filesystem::path& file) {
    const std::string text = platform::readFile(file);
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        throw tolvane::GenericError("NSCocoaErrorDomain", "propertyListReadCorrupt",
                                    "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    }
    return json;
}

const nlohmann::json* nemotronMetadataValue(const nlohmann::json& json, std::string_view key) {
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
}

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

void failNemotronMetadataValue(std::string_view fileName, std::string_view key) {
    throw ASRError::processingFailed("Invalid " + std::string(fileName) + " value for " + std::string(key));
}

void validateNemotronGeometry(const NemotronStreamingConfig& geometry, std::string_view fileName) {
    namespace key = NemotronMetadataKey;
    const auto fail = [&](std::string_view name) { failNemotronMetadataValue(fileName, name); };
    const std::int64_t chunkMelFrames = geometry.chunkMelFrames;
    const std::int64_t melFeatures = geometry.melFeatures;
    const std::int64_t totalMelFrames = geometry.totalMelFrames;
    // One chunk's mel features hold one frame more than the chunk.
    if (chunkMelFrames < 1 || chunkMelFrames >= NemotronStreamingConfig::maxTensorElements ||
        !nemotronBoundedProduct({chunkMelFrames + 1, NemotronStreamingConfig::melHopSamples})) {
        fail(key::chunkMelFrames);
    }
    if (melFeatures < 1 || !nemotronBoundedProduct({melFeatures, kNemotronSpectrumBins}) ||
        !nemotronBoundedProduct({melFeatures, chunkMelFrames + 1})) {
        fail(key::melFeatures);
    }
    if (totalMelFrames < 0 || (totalMelFrames > 0 && !nemotronBoundedProduct({melFeatures, totalMelFrames})) ||
        totalMelFrames > std::numeric_limits<std::int32_t>::max()) {
        fail(key::totalMelFrames);
    }
    if (geometry.preEncodeCache < 0 || geometry.preEncodeCache > totalMelFrames) fail(key::preEncodeCache);
    if (!isBoundedNemotronShape(geometry.cacheChannelShape)) fail(key::cacheChannelShape);
    if (!isBoundedNemotronShape(geometry.cacheTimeShape)) fail(key::cacheTimeShape);
    if (geometry.decoderLayers < 1 || geometry.decoderLayers > NemotronStreamingConfig::maxTensorElements) {
        fail(key::decoderLayers);
    }
    if (!nemotronBoundedProduct({geometry.decoderLayers, geometry.decoderHidden})) fail(key::decoderHidden);
    if (geometry.blankIdx < 0 || geometry.blankIdx > std::numeric_limits<std::int32_t>::max()) fail(key::blankIdx);
}

}  // namespace sonarith
