#include "speech/nemotron/NemotronMultilingualStreamingConfig.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "platform/text/Text.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/nemotron/NemotronMetadataReading.hpp"

namespace sonarith {

namespace {

constexpr std::string_view kMultilingualMetadataName = "multilingual metadata.json";

namespace MultilingualMetadataKey {
constexpr std::string_view numPrompts = "num_prompts";
constexpr std::string_view defaultPromptId = "default_prompt_id";
constexpr std::string_view promptDictionary = "prompt_dictionary";
constexpr std::string_view langTagTokenIds = "lang_tag_token_ids";
}  // namespace MultilingualMetadataKey

// What a missing "total_mel_frames" adds to the chunk, whatever the file's
// "pre_encode_cache" says.
constexpr std::int64_t kMultilingualFallbackCacheFrames = 9;
constexpr std::int64_t kMultilingualMsPerMelFrame = 10;

// a × b and a + b, held at the 64-bit limits instead of overflowing; values
// that large never pass validation.
std::int64_t multilingualSaturatedProduct(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t multilingualSaturatedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

bool fitsPromptInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::load(const std::filesystem::path& from) {
    const nlohmann::json json = readNemotronMetadataJSON(from);
    if (!json.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");

    const auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
        const nlohmann::json* value = nemotronMetadataValue(json, key);
        return value ? nemotronMetadataInteger(*value) : std::nullopt;
    };
    const auto readInteger = [&](std::string_view key, std::int64_t& field) {
        if (const auto number = integer(key)) field = *number;
    };
    const auto readIntegers = [&](std::string_view key) -> std::optional<std::vector<std::int64_t>> {
        const nlohmann::json* value = nemotronMetadataValue(json, key);
        return value ? nemotronMetadataIntegers(*value) : std::nullopt;
    };
    namespace key = NemotronMetadataKey;
    namespace multilingualKey = MultilingualMetadataKey;

    NemotronMultilingualStreamingConfig config;
    readInteger(key::chunkMelFrames, config.chunkMelFrames);
    readInteger(key::sampleRate, config.sampleRate);
    readInteger(key::melFeatures, config.melFeatures);
    config.chunkMs = integer(key::chunkMs)
                         .value_or(multilingualSaturatedProduct(config.chunkMelFrames, kMultilingualMsPerMelFrame));
    readInteger(key::preEncodeCache, config.preEncodeCache);
    config.totalMelFrames =
        integer(key::totalMelFrames)
            .value_or(multilingualSaturatedSum(config.chunkMelFrames, kMultilingualFallbackCacheFrames));
    readInteger(key::vocabSize, config.vocabSize);
    config.blankIdx = integer(key::blankIdx).value_or(config.vocabSize);
    readInteger(key::encoderDim, config.encoderDim);
    readInteger(key::decoderHidden, config.decoderHidden);
    readInteger(key::decoderLayers, config.decoderLayers);
    if (auto shape = readIntegers(key::cacheChannelShape)) config.cacheChannelShape = std::move(*shape);
    if (auto shape = readIntegers(key::cacheTimeShape)) config.cacheTimeShape = std::move(*shape);
    readInteger(multilingualKey::numPrompts, config.numPrompts);
    readInteger(multilingualKey::defaultPromptId, config.defaultPromptId);
    if (const nlohmann::json* value = nemotronMetadataValue(json, multilingualKey::promptDictionary);
        value && value->is_object()) {
        std::map<std::string, std::int64_t> dictionary;
        bool allIntegers = true;
        for (const auto& [language, promptValue] : value->items()) {
            const auto promptId = nemotronMetadataInteger(promptValue);
            if (!promptId) {
                allIntegers = false;
                break;
            }
            dictionary[language] = *promptId;
        }
        if (allIntegers) config.promptDictionary = std::move(dictionary);
    }
    if (auto ids = readIntegers(multilingualKey::langTagTokenIds)) {
        config.langTagTokenIds = std::set<std::int64_t>(ids->begin(), ids->end());
    }
    config.validate();
    return config;
}

void NemotronMultilingualStreamingConfig::validate() const {
    const auto fail = [](std::string_view key) { failNemotronMetadataValue(kMultilingualMetadataName, key); };
    // Before the geometry: a missing blank_idx is the vocabulary size.
    if (vocabSize < 1 || vocabSize > maxVocabSize) fail(NemotronMetadataKey::vocabSize);
    validateNemotronGeometry(geometry(), kMultilingualMetadataName);
    if (!fitsPromptInt32(numPrompts)) fail(MultilingualMetadataKey::numPrompts);
    if (!fitsPromptInt32(defaultPromptId)) fail(MultilingualMetadataKey::defaultPromptId);
    for (const auto& [language, promptId] : promptDictionary) {
        if (!fitsPromptInt32(promptId)) fail(MultilingualMetadataKey::promptDictionary);
    }
}

NemotronStreamingConfig NemotronMultilingualStreamingConfig::geometry() const {
    return NemotronStreamingConfig{
        .sampleRate = sampleRate,
        .melFeatures = melFeatures,
        .chunkMelFrames = chunkMelFrames,
        .chunkMs = chunkMs,
        .preEncodeCache = preEncodeCache,
        .totalMelFrames = totalMelFrames,
        .vocabSize = vocabSize,
        .blankIdx = blankIdx,
        .encoderDim = encoderDim,
        .decoderHidden = decoderHidden,
        .decoderLayers = decoderLayers,
        .cacheChannelShape = cacheChannelShape,
        .cacheTimeShape = cacheTimeShape,
    };
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> forLanguage) const {
    if (!forLanguage || forLanguage->empty()) return defaultPromptId;
    const auto lookUp = [&](const std::string& code) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(code);
        if (found == promptDictionary.end()) return std::nullopt;
        return found->second;
    };
    std::string code(*forLanguage);
    if (const auto id = lookUp(code)) return *id;
    std::replace(code.begin(), code.end(), '_', '-');
    if (const auto id = lookUp(code)) return *id;

    const std::size_t firstStart = code.find_first_not_of('-');
    if (firstStart == std::string::npos) return defaultPromptId;
    const std::size_t firstEnd = code.find('-', firstStart);
    const std::string first = code.substr(firstStart, firstEnd - firstStart);
    const std::string rest = firstEnd == std::string::npos ? std::string() : code.substr(firstEnd + 1);
    const std::string language = platform::lowercased(first);
    if (!rest.empty()) {
        if (const auto id = lookUp(language + "-" + platform::uppercased(rest))) return *id;
    }
    if (const auto id = lookUp(language)) return *id;
    return defaultPromptId;
}

}  // namespace sonarith
