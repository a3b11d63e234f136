#include "speech/cohere/CoherePipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "base/NumberText.hpp"
#include "platform/dsp/Vector.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Text.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/ModelNames.hpp"

namespace sonarith {

namespace {

constexpr float cohereBannedLogit = -1e9f;
constexpr std::string_view cohereWordBoundaryMark = "\u2581";

bool isCohereLogitIndex(int id, std::size_t logitCount) { return id >= 0 && std::size_t(id) < logitCount; }

int cohereHexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendCoherePendingBytes(std::string& text, std::string& pendingBytes) {
    if (pendingBytes.empty()) return;
    text += platform::toUTF8(platform::toUTF32(pendingBytes));
    pendingBytes.clear();
}

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using CohereClock = std::chrono::steady_clock;

// Fixed sizes of the model: the encoder takes 3500 mel frames (35 s at a
// 10 ms hop) and gives 438 frames for them.
constexpr int cohereMelFrames = CohereAsrConfig::maxSamples / CohereAsrConfig::MelSpec::hopLength;
constexpr int cohereEncoderFrames = 438;
constexpr int coherePromptLength = 10;
constexpr float cohereMaskedValue = -10000.0f;
constexpr int cohereMergeWindowTokens = 32;
constexpr int cohereMergeMinMatch = 4;
const std::vector<std::int64_t> cohereCacheShape{1, CohereAsrConfig::numDecoderHeads, CohereAsrConfig::maxSeqLen,
                                                 CohereAsrConfig::headDim};

double cohereSecondsSince(CohereClock::time_point start) {
    return std::chrono::duration<double>(CohereClock::now() - start).count();
}

// The cache, mask and logits element type: what the decoder declares for its
// first key cache, 16-bit float when it declares nothing.
MLMultiArrayDataType cohereCacheType(const platform::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("k_cache_0");
    if (found == inputs.end() || !found->second.multiArrayConstraint) return MLMultiArrayDataType::float16;
    return found->second.multiArrayConstraint->dataType;
}

// Sets elements [from, to) of a new (contiguous) mask: in bulk for 16-bit
// and 32-bit floats and 32-bit integers, one by one for any other type.
void fillCohereMask(MLMultiArray& mask, std::int64_t from, std::int64_t to, float value) {
    if (from >= to) return;
    switch (mask.dataType()) {
        case MLMultiArrayDataType::float32: {
            auto* data = static_cast<float*>(mask.dataPointer());
            std::fill(data + from, data + to, value);
            return;
        }
        case MLMultiArrayDataType::float16: {
            std::uint16_t half = 0;
            platform::dsp::fp32ToFp16(&value, &half, 1);
            auto* data = static_cast<std::uint16_t*>(mask.dataPointer());
            std::fill(data + from, data + to, half);
            return;
        }
        case MLMultiArrayDataType::int32: {
            auto* data = static_cast<std::int32_t*>(mask.dataPointer());
            std::fill(data + from, data + to, static_cast<std::int32_t>(value));
            return;
        }
        default:
            for (std::int64_t j = from; j < to; ++j) mask.setValue(j, value);
    }
}

// A [1, 1, 1, length] mask, 0 below `open` and -10000 from there on. New
// arrays are zero-filled, so only the closed part is written.
std::shared_ptr<MLMultiArray> makeCohereMask(std::int64_t length, std::int64_t open, MLMultiArrayDataType type) {
    auto mask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, length}, type);
    fillCohereMask(*mask, std::clamp<std::int64_t>(open, 0, length), length, cohereMaskedValue);
    return mask;
}

std::shared_ptr<MLMultiArray> makeCohereInt32(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    *static_cast<std::int32_t*>(array->dataPointer()) = value;
    return array;
}

// Every element of the logits as a 32-bit float, in index order.
std::vector<float> cohereLogitsAsFloats(const MLMultiArray& logits) {
    std::vector<float> values(static_cast<std::size_t>(logits.count()));
    if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float16) {
        platform::dsp::fp16ToFp32(static_cast<const std::uint16_t*>(logits.dataPointer()), values.data(), values.size());
    } else if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float32) {
        if (!values.empty()) std::memcpy(values.data(), logits.dataPointer(), values.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(logits.value(std::int64_t(i)));
    }
    return values;
}

std::size_t cohereFirstArgmax(std::span<const float> values) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] > values[best]) best = i;
    }
    return best;
}

std::shared_ptr<MLMultiArray> cohereArrayOutput(const platform::MLFeatureProvider& output, const std::string& name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::string cohereCacheName(char kind, int layer) { return std::string(1, kind) + "_cache_" + std::to_string(layer); }

CoherePipeline::Vocabulary readCohereVocabulary(const std::filesystem::path& file) {
    const auto json = nlohmann::json::parse(platform::readFile(file));
    if (!json.is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    CoherePipeline::Vocabulary vocabulary;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
        const auto id = tolvane::parseDecimalInteger(key);
        // A key beyond the range of token ids can name no token.
        if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
        vocabulary[static_cast<int>(*id)] = value.get<std::string>();
    }
    return vocabulary;
}

// Greedy decoding of one window with caches owned here: the prompt is forced
// for steps 0 ... 9, the first kept token is chosen at step 9, and the logit
// rules see the tokens fed before the step (prompt included), not the one fed
// at it.
std::vector<int> runCohereDecoder(const CoherePipeline::LoadedModels& models,
                                  const std::shared_ptr<MLMultiArray>& encoderOutput, std::int64_t validFrames,
                                  const CoherePipeline::DecodingOptions& options) {
    const platform::MLModel& decoder = *models.decoder;
    const MLMultiArrayDataType cacheType = cohereCacheType(decoder);
    const std::int64_t encoderLength = encoderOutput->shape()[1];

    std::map<std::string, MLFeatureValue> inputs;
    for (int layer = 0; layer < CohereAsrConfig::numDecoderLayers; ++layer) {
        for (const char kind : {'k', 'v'}) {
            inputs[cohereCacheName(kind, layer)] =
                MLFeatureValue::fromMultiArray(std::make_shared<MLMultiArray>(cohereCacheShape, cacheType));
        }
    }
    inputs["encoder_hidden_states"] = MLFeatureValue::fromMultiArray(encoderOutput);
    inputs["cross_attention_mask"] = MLFeatureValue::fromMultiArray(makeCohereMask(encoderLength, validFrames, cacheType));

    const std::vector<int> prompt = promptSequence(options.language);
    const int total = coherePromptLength + options.maxNewTokens;
    if (total <= 0) return {};
    const int budget = std::min(total, CohereAsrConfig::maxSeqLen);
    const bool staticMask = CoherePipeline::usesStaticSelfMask(models.decoderVariant);

    std::vector<int> history;
    std::vector<int> output;
    int token = prompt[0];
    for (int step = 0;; ++step) {
        inputs["input_id"] = MLFeatureValue::fromMultiArray(makeCohereInt32({1, 1}, token));
        inputs["position_id"] = MLFeatureValue::fromMultiArray(makeCohereInt32({1, 1}, step));
        inputs["attention_mask"] = MLFeatureValue::fromMultiArray(
            staticMask ? makeCohereMask(CohereAsrConfig::maxSeqLen, step + 1, cacheType)
                       : makeCohereMask(step + 1, step + 1, cacheType));
        const auto result = decoder.prediction(platform::MLDictionaryFeatureProvider(inputs));

        const auto logitsArray = cohereArrayOutput(*result, "logits");
        if (!logitsArray) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        std::vector<float> logits = cohereLogitsAsFloats(*logitsArray);
        CoherePipeline::applyRepetitionPenalty(logits, history, options.repetitionPenalty);
        CoherePipeline::applyNoRepeatNgram(logits, history, options.noRepeatNgram);
        const int best = static_cast<int>(cohereFirstArgmax(logits));
        history.push_back(token);

        if (step >= coherePromptLength - 1) {
            if (best == CohereAsrConfig::SpecialTokens::eosToken) return output;
            output.push_back(best);
        }
        for (int layer = 0; layer < CohereAsrConfig::numDecoderLayers; ++layer) {
            for (const char kind : {'k', 'v'}) {
                const std::string name = cohereCacheName(kind, layer);
                auto updated = cohereArrayOutput(*result, name + "_out");
                if (!updated) {
                    throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(layer));
                }
                inputs[name] = MLFeatureValue::fromMultiArray(std::move(updated));
            }
        }
        if (step + 1 == budget) return output;
        token = step + 1 < coherePromptLength ? prompt[std::size_t(step + 1)] : best;
    }
}

}  // namespace

struct CoherePipeline::WindowTokens {
    std::vector<int> tokens;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
};

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    switch (variant) {
        case DecoderVariant::v2: return ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile;
        case DecoderVariant::v1: return ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
    }
    return {};
}

CoherePipeline::CoherePipeline(CohereMelSpectrogram melExtractor) : melExtractor_(std::move(melExtractor)) {}

int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    const double scaled = std::ceil(double(featureLength) * double(encoderFrames) / double(melFrames));
    return std::max(1, static_cast<int>(std::min(double(encoderSeqLen), scaled)));
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const std::filesystem::path& encoderDir,
                                                        const std::filesystem::path& decoderDir,
                                                        const std::filesystem::path& vocabDir,
                                                        DecoderVariant decoderVariant,
                                                        platform::MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const std::filesystem::path encoderPath = encoderDir / ModelNames::CohereTranscribe::encoderCompiledFile;
    const std::filesystem::path decoderPath = decoderDir / compiledFileName(decoderVariant);
    std::error_code ignored;
    if (!std::filesystem::exists(decoderPath, ignored)) {
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            std::string(caseName(decoderVariant)) + ").");
    }
    logger().info("Loading encoder from " + encoderPath.string());
    auto encoder = platform::MLModel::load(encoderPath, configuration);
    logger().info("Loading decoder from " + decoderPath.string());
    auto decoder = platform::MLModel::load(decoderPath, configuration);
    if (!decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0")) {
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    }
    Vocabulary vocabulary = readCohereVocabulary(vocabDir / ModelNames::CohereTranscribe::vocab);
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return {std::move(encoder), std::move(decoder), std::move(vocabulary), decoderVariant};
}

CoherePipeline::WindowTokens CoherePipeline::decodeWindow(std::span<const float> audio, const LoadedModels& models,
                                                          const DecodingOptions& options) const {
    CohereMelSpectrogram::Output features = melExtractor_.compute(audio);
    const auto fitted = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, cohereMelFrames);
    if (fitted.featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    WindowTokens window;
    const auto encoderStart = CohereClock::now();
    auto inputFeatures = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, CohereAsrConfig::numMelBins, cohereMelFrames}, MLMultiArrayDataType::float32);
    auto* featureData = static_cast<float*>(inputFeatures->dataPointer());
    const std::size_t rows = std::min<std::size_t>(fitted.mel.size(), CohereAsrConfig::numMelBins);
    for (std::size_t band = 0; band < rows; ++band) {
        std::copy(fitted.mel[band].begin(), fitted.mel[band].end(), featureData + band * std::size_t(cohereMelFrames));
    }
    const platform::MLDictionaryFeatureProvider encoderInputs({
        {"input_features", MLFeatureValue::fromMultiArray(std::move(inputFeatures))},
        {"feature_length", MLFeatureValue::fromMultiArray(makeCohereInt32({1}, fitted.featureLength))},
    });
    const auto encoded = models.encoder->prediction(encoderInputs);
    auto hiddenStates = cohereArrayOutput(*encoded, "hidden_states");
    if (!hiddenStates) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    if (hiddenStates->shape().size() < 2) {
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has shape " +
                                             platform::shapeDescription(hiddenStates->shape()) +
                                             "; it needs a frame axis");
    }
    const std::int64_t encoderLength = hiddenStates->shape()[1];
    const int validFrames = encoderValidFrames(fitted.featureLength, static_cast<int>(std::min<std::int64_t>(
                                                                          encoderLength, std::numeric_limits<int>::max())),
                                               cohereMelFrames, cohereEncoderFrames);
    window.encoderSeconds = cohereSecondsSince(encoderStart);

    const auto decoderStart = CohereClock::now();
    window.tokens = runCohereDecoder(models, hiddenStates, validFrames, options);
    window.decoderSeconds = cohereSecondsSince(decoderStart);
    return window;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio,
                                                               const LoadedModels& models,
                                                               const DecodingOptions& options) const {
    const auto start = CohereClock::now();
    WindowTokens window = decodeWindow(audio, models, options);
    TranscriptionResult result;
    result.text = convertTokensToText(window.tokens, models.vocabulary);
    result.tokenIds = std::move(window.tokens);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    result.totalSeconds = cohereSecondsSince(start);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   const DecodingOptions& options) const {
    const auto start = CohereClock::now();
    const std::size_t windowSamples = CohereAsrConfig::maxSamples;
    if (audio.size() <= windowSamples) return transcribe(audio, models, options);

    const auto hopSamples = static_cast<std::size_t>(CohereAsrConfig::chunkHopSeconds * CohereAsrConfig::sampleRate);
    TranscriptionResult result;
    std::vector<int> merged;
    for (std::size_t windowStart = 0;;) {
        const std::size_t windowEnd = std::min(audio.size(), windowStart + windowSamples);
        const WindowTokens window = decodeWindow(audio.subspan(windowStart, windowEnd - windowStart), models, options);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        merged = mergeTokenStreams(merged, window.tokens, cohereMergeWindowTokens, cohereMergeMinMatch);

        // The window that reaches the end is the last. Otherwise more than
        // the overlap is left after the next start, so no window holds only
        // audio that the previous one already covered.
        if (windowEnd >= audio.size()) break;
        windowStart += hopSamples;
    }
    result.text = convertTokensToText(merged, models.vocabulary);
    result.tokenIds = std::move(merged);
    result.totalSeconds = cohereSecondsSince(start);
    return result;
}

const AppLogger& CoherePipeline::logger() {
    static const AppLogger pipelineLogger("CoherePipeline");
    return pipelineLogger;
}

void CoherePipeline::applyRepetitionPenalty(std::span<float> logits, std::span<const int> history, float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    std::vector<bool> penalised(logits.size(), false);
    for (const int id : history) {
        if (!isCohereLogitIndex(id, logits.size()) || penalised[std::size_t(id)]) continue;
        penalised[std::size_t(id)] = true;
        float& logit = logits[std::size_t(id)];
        logit = logit >= 0.0f ? logit / penalty : logit * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::span<float> logits, std::span<const int> history, int n) {
    if (n < 1 || history.size() + 1 < std::size_t(n)) return;
    const auto ban = [&](int id) {
        if (isCohereLogitIndex(id, logits.size())) logits[std::size_t(id)] = cohereBannedLogit;
    };
    if (n == 1) {
        for (const int id : history) ban(id);
        return;
    }
    const std::size_t keyLength = std::size_t(n) - 1;
    const auto key = history.last(keyLength);
    for (std::size_t start = 0; start + keyLength < history.size(); ++start) {
        if (std::equal(key.begin(), key.end(), history.begin() + std::ptrdiff_t(start))) ban(history[start + keyLength]);
    }
}

std::string CoherePipeline::convertTokensToText(std::span<const int> tokenIds, const Vocabulary& vocabulary) {
    if (tokenIds.empty()) return {};
    std::string text;
    std::string pendingBytes;
    for (const int id : tokenIds) {
        if (id >= 0 && id <= CohereAsrConfig::SpecialTokens::lastControlToken) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end()) continue;
        const std::string& piece = found->second;
        if (piece.empty() || piece.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(piece)) {
            pendingBytes.push_back(char(*byte));
            continue;
        }
        appendCoherePendingBytes(text, pendingBytes);
        text += piece;
    }
    appendCoherePendingBytes(text, pendingBytes);

    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (std::string_view(text).substr(at).starts_with(cohereWordBoundaryMark)) {
            spaced.push_back(' ');
            at += cohereWordBoundaryMark.size();
        } else {
            spaced.push_back(text[at++]);
        }
    }
    return platform::trimmed(spaced, platform::TrimSet::whitespaces);
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with('>')) return std::nullopt;
    const int high = cohereHexDigitValue(piece[3]);
    const int low = cohereHexDigitValue(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return std::uint8_t(high * 16 + low);
}

std::vector<int> CoherePipeline::mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                   int windowTokens, int minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    if (suffix.empty()) return {prefix.begin(), prefix.end()};
    const std::size_t window = std::size_t(std::max(windowTokens, 0));
    const auto a = prefix.last(std::min(window, prefix.size()));
    const auto b = suffix.first(std::min(window, suffix.size()));

    // Longest common run, one row of counters over b; a strictly longer run
    // replaces the kept one, so the first found wins a tie.
    std::vector<std::size_t> row(b.size() + 1, 0);
    std::size_t bestLength = 0;
    std::size_t bestEnd = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t diagonal = 0;  // row[j] of the previous i, before it is overwritten
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = a[i] == b[j - 1] ? diagonal + 1 : 0;
            diagonal = above;
            if (row[j] > bestLength) {
                bestLength = row[j];
                bestEnd = j;
            }
        }
    }

    std::vector<int> merged(prefix.begin(), prefix.end());
    const std::size_t drop = int(bestLength) < minMatch ? 0 : bestEnd;
    merged.insert(merged.end(), suffix.begin() + std::ptrdiff_t(drop), suffix.end());
    return merged;
}

}  // namespace sonarith
