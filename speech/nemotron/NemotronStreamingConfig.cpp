#include "speech/nemotron/NemotronStreamingConfig.hpp"

#include <nlohmann/json.hpp>

#include "speech/core/ASRError.hpp"
#include "speech/nemotron/NemotronMetadataReading.hpp"

namespace sonarith {

NemotronStreamingConfig NemotronStreamingConfig::fileDefaults() {
    NemotronStreamingConfig config;
    config.chunkMelFrames = 112;
    config.chunkMs = 1120;
    config.totalMelFrames = 121;
    return config;
}

NemotronStreamingConfig NemotronStreamingConfig::load(const std::filesystem::path& from) {
    const nlohmann::json json = readNemotronMetadataJSON(from);
    if (!json.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");

    NemotronStreamingConfig config = fileDefaults();
    const auto readInteger = [&](std::string_view key, std::int64_t& field) {
        const nlohmann::json* value = nemotronMetadataValue(json, key);
        if (!value) return;
        if (const auto number = nemotronMetadataInteger(*value)) field = *number;
    };
    const auto readShape = [&](std::string_view key, std::vector<std::int64_t>& field) {
        const nlohmann::json* value = nemotronMetadataValue(json, key);
        if (!value) return;
        if (auto list = nemotronMetadataIntegers(*value)) field = std::move(*list);
    };
    namespace key = NemotronMetadataKey;
    readInteger(key::sampleRate, config.sampleRate);
    readInteger(key::melFeatures, config.melFeatures);
    readInteger(key::chunkMelFrames, config.chunkMelFrames);
    readInteger(key::chunkMs, config.chunkMs);
    readInteger(key::preEncodeCache, config.preEncodeCache);
    readInteger(key::totalMelFrames, config.totalMelFrames);
    readInteger(key::vocabSize, config.vocabSize);
    readInteger(key::blankIdx, config.blankIdx);
    readInteger(key::encoderDim, config.encoderDim);
    readInteger(key::decoderHidden, config.decoderHidden);
    readInteger(key::decoderLayers, config.decoderLayers);
    readShape(key::cacheChannelShape, config.cacheChannelShape);
    readShape(key::cacheTimeShape, config.cacheTimeShape);
    config.validate();
    return config;
}

void NemotronStreamingConfig::validate() const { validateNemotronGeometry(*this, "metadata.json"); }

}  // namespace sonarith
