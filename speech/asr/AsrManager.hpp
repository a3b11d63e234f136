#pragma once
// The batch Parakeet recognizer: one loaded model set with a configuration,
// turning 16 kHz samples, a PCM buffer or an audio file into an ASRResult.
// Audio of up to one encoder window (240,000 samples, 15 s) is decoded in one
// pass that continues from the caller's decoder state; longer audio, and
// every file long enough to be read from a disk-backed source, goes to the
// chunk processor. The manager keeps no state of an utterance between calls:
// the decoder state belongs to the caller (a fresh one per recording, sized
// by `decoderLayerCount()`).
//
// Threads: one mutex guards the manager's fields; model predictions and
// decoding run with it released, on snapshots of the models taken under it,
// so calls may overlap and the chunk processor can call back into the
// manager. Worker clones share the loaded models. Every operation that can
// take long stops with tolvane::CancellationError when `stop` is requested:
// before each preprocessor and encoder prediction, at every decoding step and
// in the chunk processor.
//
//   AsrManager manager(ASRConfig::defaultConfig(), AsrModels::load(folder));
//   TdtDecoderState state(manager.decoderLayerCount());
//   ASRResult result = manager.transcribe(samples, state);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/Language.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/asr/TdtHypothesis.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/ProgressEmitter.hpp"

namespace platform {
class PcmBuffer;
}

namespace sonarith {

class AudioSampleSource;

class AsrManager {
public:
    // Which length the models are told about a window. The empty set tells
    // every model the real length.
    struct InferenceLengthPolicy {
        int rawValue = 0;

        // The encoder is told that the whole mel spectrogram is valid.
        static const InferenceLengthPolicy encoderFull;
        // The preprocessor is told that the whole padded window is valid.
        static const InferenceLengthPolicy preprocessorFull;
        // The last 0.2 s of the real audio are silenced and the shorter length is used.
        static const InferenceLengthPolicy trimmedTail;

        [[nodiscard]] bool contains(InferenceLengthPolicy member) const {
            return (rawValue & member.rawValue) == member.rawValue;
        }
        [[nodiscard]] InferenceLengthPolicy operator|(InferenceLengthPolicy other) const {
            return {rawValue | other.rawValue};
        }
        // The member names joined by "+" ("encoderFull+trimmedTail"); "actual" when empty.
        [[nodiscard]] std::string description() const;
        bool operator==(const InferenceLengthPolicy&) const = default;
    };

    // Tried in this order after an empty decode: encoderFull, preprocessorFull,
    // trimmedTail, encoderFull+trimmedTail, preprocessorFull+trimmedTail.
    static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();

    // One window to decode.
    struct InferenceRequest {
        // The window, normally zero-padded to 240,000 samples.
        std::vector<float> samples;
        // Real samples at the start of the window; none: all of them.
        std::optional<std::int64_t> originalLength{};
        // Encoder frames the decoder may use; none: derived from the length.
        std::optional<int> actualAudioFrames{};
        int contextFrameAdjustment = 0;
        bool isLastChunk = false;
        // Encoder frame of the window's first frame within the recording.
        int globalFrameOffset = 0;
        std::optional<Language> language{};
        // Tokens found before this global frame are suppressed, not emitted.
        std::optional<int> emitTokensAfterGlobalFrame{};
        // Local start frame replacing the one derived from the state.
        std::optional<int> initialTimeIndexOverride{};
    };

    struct InferenceResult {
        TdtHypothesis hypothesis;
        // Valid encoder frames the encoder reported (within its frame count).
        int encoderSequenceLength = 0;
    };

    struct FrameAlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength = 0;
    };

    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // Installs a model set, replacing any previous one.
    void loadModels(AsrModels models);

    // Decoder, joint and preprocessor present, and the encoder too unless no
    // set is recorded or the loaded version fuses it into the preprocessor.
    [[nodiscard]] bool isAvailable() const;
    // The loaded version's decoder layers; 2 without models.
    [[nodiscard]] int decoderLayerCount() const;
    [[nodiscard]] std::optional<AsrModelVersion> modelVersion() const;
    [[nodiscard]] std::optional<AsrModels> asrModels() const;
    [[nodiscard]] const ASRConfig& config() const { return config_; }
    [[nodiscard]] int parallelChunkConcurrency() const { return config_.parallelChunkConcurrency; }
    [[nodiscard]] bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
    [[nodiscard]] bool seamGapRepair() const { return config_.seamGapRepair; }
    [[nodiscard]] double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }
    // The override when set; otherwise false for a loaded v3-family version
    // and true for any other version or without models.
    [[nodiscard]] bool melChunkContext() const;
    // Empty until a model set is loaded.
    [[nodiscard]] std::shared_ptr<const TokenVocabulary> vocabulary() const;
    // 7883, 7956 and 8020 until a model set is loaded, then those of its vocabulary.
    [[nodiscard]] std::unordered_set<int> punctuationTokenIds() const;
    [[nodiscard]] const AppLogger& logger() const { return logger_; }

    // The progress of the running long transcription, opening a session when
    // none is open (it yields 0 first).
    [[nodiscard]] std::shared_ptr<ProgressStream> transcriptionProgressStream();

    // 16 kHz mono samples. Fails with notInitialized, with invalidAudioData
    // below 0.3 s, and with the decoding's errors; a recording longer than
    // one window finishes (or fails) the progress session.
    [[nodiscard]] ASRResult transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // An audio file in any format the platform reads. With streaming on, a
    // file whose converted length would exceed the streaming threshold goes
    // the disk-backed way; any other is converted in memory. Open, read and
    // conversion errors pass unchanged.
    [[nodiscard]] ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // A PCM buffer in any format.
    [[nodiscard]] ASRResult transcribe(const platform::PcmBuffer& buffer, TdtDecoderState& decoderState,
                                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // An audio file converted into a temporary file of 16 kHz samples and
    // decoded by the chunk processor, whatever its length; the decoder state
    // is neither read nor changed. The temporary file is removed on every outcome.
    [[nodiscard]] ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                                 std::optional<Language> language = std::nullopt,
                                                 std::stop_token stop = {});
    // Up to one window: one decode continuing from the caller's state (a
    // credible empty-decode recovery leaves its own state there); longer: the
    // chunk processor, leaving the state unchanged.
    [[nodiscard]] ASRResult transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                                std::optional<Language> language = std::nullopt,
                                                std::stop_token stop = {});

    // Empties the shared array cache; models and vocabulary stay.
    void reset();
    // Forgets the model set and empties the shared array cache; the
    // vocabulary stays until the next load.
    void cleanup();

    // A second manager over the same models and configuration; null without models.
    [[nodiscard]] std::unique_ptr<AsrManager> makeWorkerClone() const;

    // ---- Single-window inference

    // Decodes one window; when a v3-family model comes back empty from at
    // least 2 s of audio at a level of at least 0.003, retries the window
    // under the recovery policies and keeps the first credible attempt.
    [[nodiscard]] InferenceResult executeMLInferenceWithTimings(const InferenceRequest& request,
                                                                TdtDecoderState& decoderState,
                                                                std::stop_token stop = {});

    // "audio_signal" [1, n] float32 from the shared array cache and
    // "audio_length" [1] int32 holding `actualLength` (none: n).
    [[nodiscard]] std::shared_ptr<platform::MLFeatureProvider> preparePreprocessorInput(
        std::span<const float> samples, std::optional<std::int64_t> actualLength) const;
    // The preprocessor output itself when it has every encoder input; else a
    // provider taking each input from it or from `originalInput`. Fails with
    // ASRError.processingFailed "Missing required encoder input: ...".
    [[nodiscard]] static std::shared_ptr<platform::MLFeatureProvider> prepareEncoderInput(
        const platform::MLModel& encoder, const std::shared_ptr<platform::MLFeatureProvider>& preprocessorOutput,
        const platform::MLFeatureProvider& originalInput);
    // A provider whose "mel_length" declares every frame of a three-dimensional
    // "mel" valid; the input itself when it has no such pair.
    [[nodiscard]] static std::shared_ptr<platform::MLFeatureProvider> declaringFullMelLength(
        const std::shared_ptr<platform::MLFeatureProvider>& provider);
    // Pads to whole 1,280-sample frames when allowed and the padded length
    // stays within 240,000 samples.
    [[nodiscard]] static FrameAlignedAudio frameAlignedAudio(std::vector<float> samples, bool allowAlignment);
    // At least 32,000 real samples with a root-mean-square level of at least 0.003.
    [[nodiscard]] static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
    // At least 2 emitted tokens with a mean confidence of at least 0.7.
    [[nodiscard]] static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    // Named arrays as a feature provider; a repeated name keeps the later array.
    [[nodiscard]] static std::shared_ptr<platform::MLFeatureProvider> createFeatureProvider(
        const std::vector<std::pair<std::string, std::shared_ptr<platform::MLMultiArray>>>& features);

    // ---- Tokens to text, timings and confidence, over the loaded vocabulary

    [[nodiscard]] std::string convertTokensToText(std::span<const int> tokenIds) const;
    [[nodiscard]] std::vector<TokenTiming> createTokenTimings(std::span<const int> tokenIds,
                                                              std::span<const int> timestamps,
                                                              std::span<const float> confidences,
                                                              std::span<const int> tokenDurations) const;
    [[nodiscard]] float calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences) const;

private:
    // What one inference reads of the manager, taken under the lock.
    struct ModelSnapshot;
    [[nodiscard]] ModelSnapshot snapshot() const;
    [[nodiscard]] InferenceResult runInference(const ModelSnapshot& models, const InferenceRequest& request,
                                               InferenceLengthPolicy lengthPolicy, TdtDecoderState& decoderState,
                                               const std::stop_token& stop) const;
    [[nodiscard]] ASRResult runChunkProcessor(std::shared_ptr<const AudioSampleSource> source,
                                              std::int64_t totalSamples,
                                              std::chrono::steady_clock::time_point startTime,
                                              std::optional<Language> language, const std::stop_token& stop);
    void installModels(AsrModels models);

    const AppLogger logger_{"ASR"};
    const ASRConfig config_;
    const AudioConverter audioConverter_;
    // Shared with the progress handlers of running jobs, which hold it weakly.
    const std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
    // Preprocessor and encoder predictions: no output backings.
    const platform::MLPredictionOptions predictionOptions_{};

    mutable std::mutex mutex_;
    std::shared_ptr<platform::MLModel> preprocessorModel_;
    std::shared_ptr<platform::MLModel> encoderModel_;
    std::shared_ptr<platform::MLModel> decoderModel_;
    std::shared_ptr<platform::MLModel> jointModel_;
    std::optional<AsrModels> asrModels_;
    std::shared_ptr<const TokenVocabulary> vocabulary_ = std::make_shared<const TokenVocabulary>();
    std::shared_ptr<const std::unordered_set<int>> punctuationTokenIds_;
};

}  // namespace sonarith
