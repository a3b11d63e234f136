#pragma once
// Greedy decoding of one window of Parakeet encoder output with a
// token-and-duration transducer: at every visited frame the joint network
// picks a token and a duration class; a blank advances time by at least one
// frame without running the prediction network, a token is emitted (or, before
// the caller's emission threshold, set aside as suppressed), fed to the
// prediction network, and its duration decides how far time advances. The
// decoder state carries the prediction network's LSTM state, the last token,
// its cached prediction output and the frames decoded past the window's end
// from one window to the next. On the last window a final flush collects the
// tokens the end of the audio still holds.
//
// Cached prediction output: the state leaves a call with the output of the
// call's last prediction-network run (none after a last window, or when the
// last token is sentence-final punctuation), so a continuation call reuses it
// instead of feeding the last token through the LSTM a second time.

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/Language.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/asr/TdtHypothesis.hpp"
#include "speech/asr/TdtModelInference.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/core/AppLogger.hpp"

namespace sonarith {

// What one decoder call works on.
struct TdtDecodeRequest {
    // The encoder's output for the window ([1, H, T] or [1, T, H], float32).
    std::shared_ptr<const platform::MLMultiArray> encoderOutput;
    // Valid encoder frames the encoder reported.
    int encoderSequenceLength = 0;
    // Frames that hold real audio; decoding stops at the smaller of the two.
    int actualAudioFrames = 0;
    // The prediction network ("targets", "target_length", "h_in", "c_in" to
    // "decoder", "h_out", "c_out") and the joint network.
    std::shared_ptr<const platform::MLModel> decoderModel;
    std::shared_ptr<const platform::MLModel> jointModel;
    // Frames to skip at the start of the window, combined with the state's `timeJump`.
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    // Added to every reported frame and compared with the emission threshold.
    int globalFrameOffset = 0;
    // With a language the joint's top-K candidates are requested and tokens
    // outside its script are replaced.
    std::optional<Language> language{};
    // Id to piece, for the script filter; none when null. Must outlive the call.
    const TokenVocabulary* vocabulary = nullptr;
    // Sentence-final punctuation ids; none means 7883, 7956 and 8020.
    std::optional<std::unordered_set<int>> punctuationTokenIds{};
    // Tokens whose global frame lies below it are suppressed, not emitted.
    std::optional<int> emitTokensAfterGlobalFrame{};
    // A start frame (0 is the window's first) replacing the computed one.
    std::optional<int> initialTimeIndexOverride{};
};

class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config, TdtModelInference modelInference = {})
        : config(std::move(config)), modelInference(std::move(modelInference)) {}

    AppLogger logger{"TDT"};
    ASRConfig config;
    TdtModelInference modelInference;

    // Decodes one window, updating `decoderState` in place. Fails with the
    // encoder view's, the joint step's and the duration mapping's
    // ASRError.processingFailed, "Joint decision token id out of range: <id>
    // (blank id <blank>)" for a token id outside 0 to the blank id, "Invalid decoder output" when the prediction
    // network gives no "decoder" array, the runtime's prediction failures,
    // and CancellationError when `stop` is requested (checked at every step).
    // After such a failure the state keeps what the finished prediction runs
    // wrote; its `lastToken` and `timeJump` are not updated.
    [[nodiscard]] TdtHypothesis decodeWithTimings(const TdtDecodeRequest& request, TdtDecoderState& decoderState,
                                                  std::stop_token stop = {});

    // The 44 ids of the multilingual vocabulary that French audio must not
    // end up with.
    [[nodiscard]] static const std::unordered_set<int>& englishBlocklistIds();
    [[nodiscard]] static const std::unordered_set<int>& defaultPunctuationTokenIds();

    // Replaces a token outside the language's script by the best top-K
    // candidate in that script (its softmax probability, within [0, 1], as the
    // new score). Nothing happens for the blank, without a language,
    // vocabulary, ids or logits, or when the label's piece fits.
    static void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language, const TokenVocabulary* vocabulary, int blankId);
    // Replaces a blocklisted label by the highest-logit candidate that is not
    // the blank, not blocklisted, has a piece and whose piece without "▁" is
    // empty or Latin; its softmax probability over all logits becomes the score.
    static void applyEnglishBlocklist(int& label, float& score, std::span<const int> topKIds,
                                      std::span<const float> topKLogits, const TokenVocabulary& vocabulary,
                                      int blankId);
    // The named output as an array; fails with ASRError.processingFailed(errorMessage).
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> extractFeatureValue(
        const platform::MLFeatureProvider& output, const std::string& key, const std::string& errorMessage);
};

// The decoder of the version-2 vocabulary: blank id 1024, no language hint
// and no vocabulary.
class TdtDecoderV2 {
public:
    // Keeps `config` when its blank id is already 1024; otherwise a copy with
    // blank id 1024 and the seam-gap repair settings at their defaults.
    explicit TdtDecoderV2(const ASRConfig& config);

    ASRConfig config;

    // A TdtDecoderV3 on this configuration, with the request's language and
    // vocabulary dropped.
    [[nodiscard]] TdtHypothesis decodeWithTimings(TdtDecodeRequest request, TdtDecoderState& decoderState,
                                                  std::stop_token stop = {}) const;
};

}  // namespace sonarith
