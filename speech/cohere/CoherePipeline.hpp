#pragma once
// The Cohere Transcribe recognizer: loading the encoder, the cache-external
// decoder and the vocabulary, one-window transcription (log-mel features,
// one encoder call, greedy decoding one token per decoder call with the
// key/value caches owned here and fed back at every step) and long audio in
// overlapping windows whose token streams are merged.
//
//     auto models = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
//                                              platform::MLComputeUnits::cpuAndNeuralEngine);
//     CoherePipeline pipeline(CohereMelSpectrogram({...}));
//     auto result = pipeline.transcribe(samples, models, {.language = CohereAsrConfig::Language::german});
//
// The pipeline keeps no mutable state: the front end is immutable and every
// call's caches, masks and history are its own, so calls may run at once on
// several threads and need no lock. The static operations on token ids and
// logits need no model at all.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/EnumTable.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/cohere/CohereAsrConfig.hpp"
#include "speech/cohere/CohereMelSpectrogram.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

class AppLogger;

// What one decoding asks for; the defaults are the values the application's
// Cohere engine passes.
struct CohereDecodingOptions {
    CohereAsrConfig::Language language = CohereAsrConfig::Language::english;
    // Steps = min(10 + maxNewTokens, 108); the first new token is chosen at
    // the last prompt step, so at most 99 tokens come out. A total of 0 steps
    // or fewer gives no tokens.
    int maxNewTokens = CohereAsrConfig::maxSeqLen;
    float repetitionPenalty = 1.1f;
    int noRepeatNgram = 3;
    bool operator==(const CohereDecodingOptions&) const = default;
};

class CoherePipeline {
public:
    // Token id to token piece.
    using Vocabulary = std::unordered_map<int, std::string>;

    enum class DecoderVariant {
        // The self-attention mask always spans all 108 positions.
        v2,
        // The self-attention mask grows with the step: step + 1 positions.
        v1,
    };
    friend constexpr auto enumTable(DecoderVariant) {
        using enum DecoderVariant;
        return tolvane::enumCaseNames<DecoderVariant>({{v2, "v2"}, {v1, "v1"}});
    }
    // "cohere_decoder_cache_external_v2.mlmodelc" / "cohere_decoder_cache_external.mlmodelc".
    [[nodiscard]] static std::string_view compiledFileName(DecoderVariant variant);
    [[nodiscard]] static bool usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

    // Made by `loadModels`, owned by the caller and passed to every call;
    // dropping it unloads the models.
    struct LoadedModels {
        std::shared_ptr<platform::MLModel> encoder;
        std::shared_ptr<platform::MLModel> decoder;
        Vocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
        bool operator==(const LoadedModels&) const = default;
    };

    struct TranscriptionResult {
        std::string text;
        // Generated tokens only: no prompt, no end token.
        std::vector<int> tokenIds;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
        bool operator==(const TranscriptionResult&) const = default;
    };

    using DecodingOptions = CohereDecodingOptions;

    // The front end must give 128 mel bands (the encoder's input rows).
    explicit CoherePipeline(CohereMelSpectrogram melExtractor);

    [[nodiscard]] const CohereMelSpectrogram& melExtractor() const { return melExtractor_; }

    // Loads encoderDir/"cohere_encoder.mlmodelc", decoderDir/<variant's
    // file> and vocabDir/"vocab.json" (the catalogue's names,
    // `ModelNames::CohereTranscribe`). Throws CohereAsrError: modelNotFound
    // when the decoder is missing or the vocabulary is not an object of
    // strings (keys that are not decimal integers are skipped),
    // decodingFailed when the decoder has no input "k_cache_0". Model load,
    // file read and JSON errors pass through unchanged.
    [[nodiscard]] static LoadedModels loadModels(const std::filesystem::path& encoderDir,
                                                 const std::filesystem::path& decoderDir,
                                                 const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                                 platform::MLComputeUnits computeUnits);

    // One window of 16 kHz mono samples; samples past 35 s are ignored.
    // Throws CohereAsrError (invalidInput below 160 samples, encodingFailed,
    // decodingFailed); model and array errors pass through unchanged.
    [[nodiscard]] TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                                 const DecodingOptions& options = {}) const;

    // Audio of any length: up to 35 s as `transcribe`; longer audio in 35 s
    // windows every 30 s up to the first window that reaches the end, the
    // windows' tokens merged at their 5 s overlap (and the text formed once
    // from the merged tokens). Encoder and decoder seconds are the windows'
    // sums. Any window's failure fails the call.
    [[nodiscard]] TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                                     const DecodingOptions& options = {}) const;

    // max(1, min(encoderSeqLen, ceil(featureLength × encoderFrames / melFrames))).
    [[nodiscard]] static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);

    // The pipeline's logger, category "CoherePipeline", made on first use.
    [[nodiscard]] static const AppLogger& logger();

    // Every distinct history id that indexes the logits, once: a logit of at
    // least 0 is divided by the penalty, a negative one multiplied by it.
    // Nothing happens for a penalty of exactly 1 or an empty history.
    static void applyRepetitionPenalty(std::span<float> logits, std::span<const int> history, float penalty);

    // Bans (logit -1e9) every id that followed an earlier occurrence of the
    // history's last n - 1 ids; with n = 1 every history id. Nothing happens
    // for n < 1 or a history shorter than n - 1. Ids outside the logits are
    // ignored.
    static void applyNoRepeatNgram(std::span<float> logits, std::span<const int> history, int n);

    // The text of the tokens: control ids 0 ... 4, ids the vocabulary lacks,
    // empty pieces and "<|…" pieces are skipped; byte-fallback pieces gather
    // into bytes decoded as UTF-8 (ill-formed bytes become U+FFFD) before the
    // next text piece and at the end; "▁" becomes a space, and spaces and
    // tabs are trimmed at both ends.
    [[nodiscard]] static std::string convertTokensToText(std::span<const int> tokenIds, const Vocabulary& vocabulary);

    // The byte of a piece "<0xHH>" (exactly 6 bytes, hex digits of either
    // case); none for any other piece.
    [[nodiscard]] static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);

    // Joins two windows' tokens at the longest run that the last
    // `windowTokens` ids of the prefix and the first `windowTokens` ids of the
    // suffix share (the first found among equally long ones): the whole
    // prefix, then the suffix after the run. A run shorter than `minMatch`
    // joins both whole.
    [[nodiscard]] static std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                            int windowTokens, int minMatch);

private:
    struct WindowTokens;
    [[nodiscard]] WindowTokens decodeWindow(std::span<const float> audio, const LoadedModels& models,
                                            const DecodingOptions& options) const;

    CohereMelSpectrogram melExtractor_;
};

}  // namespace sonarith
