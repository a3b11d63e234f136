#include "speech/paraformer/ParaformerManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Text.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/LogitsArgmax.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/paraformer/ParaformerCif.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr float kParaformerFireThreshold = 0.9999F;
constexpr double kParaformerFineStepSeconds = 0.02;
constexpr double kParaformerEnvelopeHopSeconds = 0.01;
constexpr float kParaformerMinSilenceThreshold = 0.0001F;
constexpr std::string_view kParaformerContinuation = "@@";

std::shared_ptr<MLMultiArray> paraformerLengthInput(std::int64_t length) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(length));
    return array;
}

std::shared_ptr<MLMultiArray> paraformerOutput(const platform::MLFeatureProvider& output, const std::string& name,
                                               std::string_view model) {
    auto array = multiArrayOutput(output, name);
    if (!array) throw ASRError::processingFailed("Paraformer " + std::string(model) + " produced no `" + name + "`");
    return array;
}

[[noreturn]] void paraformerShortOutput(std::string_view model, std::string_view name) {
    throw ASRError::processingFailed("Paraformer " + std::string(model) + " produced too short `" + std::string(name) +
                                     "`");
}

// Whether dimension `axis` exists and holds at least `size` entries.
bool paraformerHasAtLeast(const MLMultiArray& array, std::size_t axis, std::int64_t size) {
    return array.shape().size() > axis && array.shape()[axis] >= size;
}

std::string_view withoutLeadingWordMarker(std::string_view piece) {
    return piece.starts_with(kWordBoundaryMarker) ? piece.substr(kWordBoundaryMarker.size()) : piece;
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

const AppLogger& ParaformerManager::logger() {
    static const AppLogger instance("ParaformerManager");
    return instance;
}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler& progressHandler,
                                                           std::stop_token stop) {
    return std::make_unique<ParaformerManager>(
        ParaformerModels::downloadAndLoad(precision, progressHandler, std::move(stop)));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return decode(recognize(audio).tokenIds, models_.vocabulary);
}

std::string ParaformerManager::transcribe(const fs::path& audioURL) {
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(samples);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const Recognition recognition = recognize(audio);
    if (recognition.tokenIds.empty()) return {};
    return decodeWithTimestamps(recognition.tokenIds, models_.vocabulary, recognition.alphas, audio);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const fs::path& audioURL) {
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribeWithTimestamps(samples);
}

ParaformerManager::Recognition ParaformerManager::recognize(std::span<const float> audio) const {
    using namespace ParaformerConfig;
    const auto preprocessed = models_.preprocessor->prediction(
        MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(int16ScaledWaveform(audio))}}));
    const auto features = paraformerOutput(*preprocessed, "features", "preprocessor");
    std::int64_t frames = features->shape().size() >= 2 ? features->shape()[1] : 0;
    if (frames > decoderEncFrames) {
        logger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                         std::to_string(decoderEncFrames));
        frames = decoderEncFrames;
    }
    const std::int64_t bucket = pickEncoderBucket(frames);

    const std::vector<float> featureValues = leadingFloats(*features, frames * featureDim);
    if (static_cast<std::int64_t>(featureValues.size()) < frames * featureDim) {
        paraformerShortOutput("preprocessor", "features");
    }
    auto speech = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucket, featureDim},
                                                 MLMultiArrayDataType::float32);
    std::copy(featureValues.begin(), featureValues.end(), static_cast<float*>(speech->dataPointer()));
    const auto encoded = models_.encoder->prediction(
        MLDictionaryFeatureProvider({{"speech", MLFeatureValue::fromMultiArray(speech)},
                                     {"speech_lengths", MLFeatureValue::fromMultiArray(paraformerLengthInput(frames))}}));
    const auto encOut = paraformerOutput(*encoded, "enc_out", "encoder");
    if (!paraformerHasAtLeast(*encOut, 1, frames) || !paraformerHasAtLeast(*encOut, 2, encoderDim)) {
        paraformerShortOutput("encoder", "enc_out");
    }

    const auto weighted = models_.cifAlphas->prediction(
        MLDictionaryFeatureProvider({{"enc_out", MLFeatureValue::fromMultiArray(encOut)}}));
    const auto alphasArray = paraformerOutput(*weighted, "alphas", "CifAlphas");
    if (!paraformerHasAtLeast(*alphasArray, 1, frames)) paraformerShortOutput("CifAlphas", "alphas");
    Recognition recognition;
    recognition.alphas = leadingFloats(*alphasArray, frames);

    // Rows of the first batch entry, `encoderDim` values each.
    const std::int64_t rowWidth = encOut->shape()[2];
    const std::vector<float> encValues = leadingFloats(*encOut, frames * rowWidth);
    std::vector<std::vector<float>> rows;
    rows.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto begin = encValues.begin() + static_cast<std::ptrdiff_t>(i * rowWidth);
        rows.emplace_back(begin, begin + encoderDim);
    }

    auto cif = ParaformerCif::integrateAndFireWithFireFrames(rows, recognition.alphas);
    const auto tokens = static_cast<std::int64_t>(std::min<std::size_t>(cif.embeds.size(), decoderMaxTokens));
    if (tokens == 0) return recognition;

    auto enc = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, decoderEncFrames, encoderDim},
                                              MLMultiArrayDataType::float32);
    auto* encData = static_cast<float*>(enc->dataPointer());
    for (std::int64_t i = 0; i < frames; ++i) {
        std::copy(rows[static_cast<std::size_t>(i)].begin(), rows[static_cast<std::size_t>(i)].end(),
                  encData + i * encoderDim);
    }
    auto ac = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, decoderMaxTokens, encoderDim},
                                             MLMultiArrayDataType::float32);
    auto* acData = static_cast<float*>(ac->dataPointer());
    for (std::int64_t j = 0; j < tokens; ++j) {
        const auto& embed = cif.embeds[static_cast<std::size_t>(j)];
        std::copy(embed.begin(), embed.end(), acData + j * encoderDim);
    }
    const auto decoded = models_.decoder->prediction(
        MLDictionaryFeatureProvider({{"enc", MLFeatureValue::fromMultiArray(enc)},
                                     {"elen", MLFeatureValue::fromMultiArray(paraformerLengthInput(frames))},
                                     {"ac", MLFeatureValue::fromMultiArray(ac)},
                                     {"tn", MLFeatureValue::fromMultiArray(paraformerLengthInput(tokens))}}));
    const auto logits = paraformerOutput(*decoded, "logits", "decoder");
    if (!paraformerHasAtLeast(*logits, 1, tokens) || !paraformerHasAtLeast(*logits, 2, 1)) {
        paraformerShortOutput("decoder", "logits");
    }
    recognition.tokenIds = LogitsArgmax::argmaxPerFrame(*logits, tokens);
    return recognition;
}

std::string ParaformerManager::decode(std::span<const std::int64_t> tokenIds, const TokenVocabulary& vocabulary) {
    std::string joined;
    for (const std::int64_t id : tokenIds) {
        if (id <= ParaformerConfig::eosId || id > std::numeric_limits<int>::max()) continue;
        const auto entry = vocabulary.find(static_cast<int>(id));
        if (entry != vocabulary.end()) joined += entry->second;
    }
    return platform::trimmed(replacingWordMarkersWithSpaces(joined), platform::TrimSet::whitespaces);
}

std::vector<std::int64_t> ParaformerManager::cifWoHiddenFireIndices(std::span<const float> alphas, float threshold) {
    std::vector<std::int64_t> positions;
    float sum = 0;
    for (std::size_t k = 0; k < alphas.size(); ++k) {
        sum += alphas[k];
        if (sum >= threshold) {
            positions.push_back(static_cast<std::int64_t>(k));
            sum -= 1.0F;
        }
    }
    return positions;
}

std::vector<float> ParaformerManager::energyEnvelope(std::span<const float> audio, std::int64_t sampleRate,
                                                     double hopSec) {
    const auto hop = static_cast<std::size_t>(static_cast<double>(sampleRate) * hopSec);
    if (hop == 0 || hop >= audio.size()) return {};
    std::vector<float> envelope;
    envelope.reserve(audio.size() / hop);
    for (std::size_t start = 0; start + hop <= audio.size(); start += hop) {
        double sum = 0;
        for (std::size_t i = start; i < start + hop; ++i) sum += static_cast<double>(audio[i]) * audio[i];
        envelope.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(hop))));
    }
    return envelope;
}

std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int window) {
    if (values.size() <= static_cast<std::size_t>(window)) return values;
    const auto reach = static_cast<std::ptrdiff_t>(window / 2);
    const auto count = static_cast<std::ptrdiff_t>(values.size());
    std::vector<float> out(values.size());
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - reach);
        const std::ptrdiff_t hi = std::min(count - 1, i + reach);
        float sum = 0;
        for (std::ptrdiff_t k = lo; k <= hi; ++k) sum += values[static_cast<std::size_t>(k)];
        out[static_cast<std::size_t>(i)] = sum / static_cast<float>(hi - lo + 1);
    }
    return out;
}

float ParaformerManager::percentile(std::vector<float> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto last = static_cast<double>(values.size() - 1);
    const double raw = std::clamp(q * last, 0.0, last);
    return values[static_cast<std::size_t>(raw)];
}

std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(std::span<const std::int64_t> tokenIds,
                                                                        const TokenVocabulary& vocabulary,
                                                                        std::span<const float> alphas,
                                                                        std::span<const float> audio) {
    std::vector<std::string> pieces;
    for (const std::int64_t id : tokenIds) {
        if (id <= ParaformerConfig::eosId || id > std::numeric_limits<int>::max()) continue;
        const auto entry = vocabulary.find(static_cast<int>(id));
        if (entry != vocabulary.end() && !entry->second.empty()) pieces.push_back(entry->second);
    }
    if (pieces.empty()) return {};

    std::vector<float> fine;
    fine.reserve(alphas.size() * 3 + 1);
    for (const float alpha : alphas) fine.insert(fine.end(), 3, alpha);
    fine.push_back(ParaformerConfig::cifTailThreshold);
    std::vector<std::int64_t> positions = cifWoHiddenFireIndices(fine, kParaformerFireThreshold);
    if (positions.size() != pieces.size() + 1) {
        float total = 0;
        for (const float value : fine) total += value;
        const float scale = static_cast<float>(pieces.size() + 1) / std::max(total, 0.000001F);
        for (float& value : fine) value *= scale;
        positions = cifWoHiddenFireIndices(fine, kParaformerFireThreshold);
    }
    if (positions.size() < 2) return {};
    std::vector<double> fireTimes;
    for (const std::int64_t position : positions) {
        fireTimes.push_back(static_cast<double>(position) * kParaformerFineStepSeconds);
    }

    const std::vector<float> envelope =
        smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, kParaformerEnvelopeHopSeconds), 3);
    const float silence =
        envelope.empty() ? kParaformerMinSilenceThreshold
                         : std::max(2.5F * percentile(envelope, 0.1), kParaformerMinSilenceThreshold);
    const std::size_t placed = std::min(fireTimes.size() - 1, pieces.size());
    double typical = 0.6;
    if (placed >= 2) {
        std::vector<float> gaps;
        for (std::size_t k = 0; k + 1 < placed; ++k) gaps.push_back(static_cast<float>(fireTimes[k + 1] - fireTimes[k]));
        typical = 2.0 * percentile(gaps, 0.5);
    }
    const double duration = static_cast<double>(audio.size()) / static_cast<double>(ParaformerConfig::sampleRate);

    struct PlacedPiece {
        std::string_view piece;
        double start;
        double end;
    };
    std::vector<PlacedPiece> records;
    double cursor = 0;
    for (std::size_t k = 0; k < placed; ++k) {
        const double fire = fireTimes[k];
        const double span = k + 1 < placed ? fireTimes[k + 1] - fire : std::min(std::max(typical, 0.4), duration - fire);
        std::optional<std::pair<double, double>> found;
        const double searchEnd = std::min(fire + 1.5 * span + 0.15, duration);
        if (!envelope.empty() && searchEnd > cursor) {
            const auto lastIndex = static_cast<std::int64_t>(envelope.size()) - 1;
            const std::int64_t lo = std::max<std::int64_t>(
                static_cast<std::int64_t>(std::floor(cursor / kParaformerEnvelopeHopSeconds)), 0);
            const std::int64_t hi = std::min(
                std::max(static_cast<std::int64_t>(std::floor(searchEnd / kParaformerEnvelopeHopSeconds)), lo),
                lastIndex);
            if (lo <= lastIndex) {
                const std::int64_t target = 2 * static_cast<std::int64_t>(std::floor(fire / kParaformerEnvelopeHopSeconds));
                std::optional<std::pair<std::int64_t, std::int64_t>> best;
                std::int64_t i = lo;
                while (i <= hi) {
                    if (envelope[static_cast<std::size_t>(i)] <= silence) {
                        ++i;
                        continue;
                    }
                    const std::int64_t first = i;
                    while (i + 1 <= hi && envelope[static_cast<std::size_t>(i + 1)] > silence) ++i;
                    const std::int64_t last = i;
                    ++i;
                    if (last - first + 1 < 3) continue;
                    if (!best || std::llabs(first + last - target) < std::llabs(best->first + best->second - target)) {
                        best = {first, last};
                    }
                }
                if (best) {
                    found = {static_cast<double>(best->first) * kParaformerEnvelopeHopSeconds,
                             static_cast<double>(best->second) * kParaformerEnvelopeHopSeconds};
                }
            }
        }
        if (!found) {
            found = {cursor, span > 0.1 ? std::min(cursor + span, duration) : std::min(cursor + 0.1, duration)};
        }
        records.push_back({pieces[k], found->first, found->second});
        cursor = found->second;
    }

    std::vector<TimestampedSegment> segments;
    for (std::size_t k = 0; k < records.size(); ++k) {
        std::string text(records[k].piece);
        const double start = records[k].start;
        double end = records[k].end;
        while (text.ends_with(kParaformerContinuation)) {
            text.resize(text.size() - kParaformerContinuation.size());
            if (k + 1 < records.size()) {
                ++k;
                text += withoutLeadingWordMarker(records[k].piece);
                end = records[k].end;
            }
        }
        text = std::string(withoutLeadingWordMarker(text));
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
    }
    return segments;
}

}  // namespace sonarith
