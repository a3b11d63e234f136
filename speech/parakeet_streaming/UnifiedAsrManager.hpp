#pragma once
// The whole-recording Parakeet Unified recognizer. It cuts 16 kHz samples
// into windows of 15 s overlapping by 2 s (UnifiedBatchLayout), decodes each
// window completely from a fresh decoder state, merges the windows' timed
// tokens at their overlaps, orders them by frame, collapses words a seam
// duplicated, and turns the tokens into text and, on request, token times.
// With a vocabulary configured the text is rescored against it.
//
// Through the streaming operations it only collects audio; finish()
// transcribes everything collected.
//
// Model folder (<models root>/parakeet-unified-en-0.6b, hub variant
// "offline" or "offline-fp16"): the whole-window encoder
// ("parakeet_unified_encoder_int8.mlmodelc" or
// "parakeet_unified_encoder.mlmodelc"), "parakeet_unified_decoder.mlmodelc",
// "parakeet_unified_joint_decision_single_step.mlmodelc" and "vocab.json";
// compute units as for the streaming recognizer.
//
// Every public operation holds one lock for its whole run: audio appended
// while finish() runs lands after it, in the next stream. The partial
// callback runs inside finish(); calling back into the manager from it is a
// programming error and aborts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/core/RecognizerOperationLock.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/ModelPrecisions.hpp"
#include "speech/parakeet_streaming/StreamingUnifiedAsrManager.hpp"
#include "speech/parakeet_streaming/UnifiedBatchLayout.hpp"

namespace sonarith {

class UnifiedAsrManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;
    using DownloadRequest = StreamingUnifiedAsrManager::DownloadRequest;

    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
        bool operator==(const TranscriptionWithTimings&) const = default;
    };

    // Nothing loaded; without a configuration the encoder loads for the CPU
    // and Neural Engine with low-precision GPU accumulation allowed.
    explicit UnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration = std::nullopt,
                               UnifiedConfig config = {},
                               UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);
    ~UnifiedAsrManager();
    UnifiedAsrManager(const UnifiedAsrManager&) = delete;
    UnifiedAsrManager& operator=(const UnifiedAsrManager&) = delete;

    // "Parakeet Unified 0.6B (offline 15s batch)".
    [[nodiscard]] std::string displayName() const;
    [[nodiscard]] const UnifiedConfig& config() const { return config_; }
    [[nodiscard]] UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    [[nodiscard]] platform::MLModelConfiguration mlConfiguration() const;
    [[nodiscard]] UnifiedModelSet loadedModels() const;

    // As the streaming recognizer's, with the offline encoder and the log
    // "Parakeet Unified offline models loaded (15 s window, 2 s overlap).".
    void loadModels(const std::filesystem::path& folder);
    void loadModels(UnifiedModelSet models);
    void loadModels(const DownloadRequest& request);
    void loadModels();

    // Attaches a boosting session (`config` absent: the ITN default); a
    // session that cannot be made throws and the old one stays. Logs
    // "Vocabulary boosting configured with <n> terms".
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);
    void configureVocabularyBoosting(std::shared_ptr<UnifiedVocabularyRescoring> rescoring, std::size_t termCount);

    // The text of 16 kHz mono samples, rescored when a vocabulary is
    // configured. ASRError.notInitialized without models; a failing window
    // fails the whole call.
    [[nodiscard]] std::string transcribe(std::span<const float> samples);
    // Any PCM buffer, converted first.
    [[nodiscard]] std::string transcribe(const platform::PcmBuffer& buffer);
    // The text (rescored when configured) with the token times decoded.
    [[nodiscard]] TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples);

    // One record per token with a piece: start = frame × secondsPerFrame,
    // end = the next token's start but at most one frame later, never before
    // its start; the last ends at the clip end at the latest (or its start).
    [[nodiscard]] static std::vector<TokenTiming> tokenTimings(const std::vector<ChunkToken>& tokens,
                                                               double secondsPerFrame,
                                                               const TokenVocabulary& vocabulary,
                                                               std::optional<double> clipDuration);

    // Streaming: buffers converted audio; decodes nothing.
    void appendAudio(const platform::PcmBuffer& buffer);
    void processBufferedAudio();
    // Transcribes what was buffered, empties the buffer, keeps and reports
    // the text. A failure keeps the buffer for the next finish().
    std::string finish();
    // The last finished stream's text ("" before the first and after reset()).
    [[nodiscard]] std::string getPartialTranscript() const;
    void setPartialTranscriptCallback(PartialCallback callback);
    void reset();
    void cleanup();

private:
    class OperationLock;

    void loadFolderLocked(const std::filesystem::path& folder);
    void finishLoadingLocked();
    // The file names of this recognizer's model set, and its four model members.
    [[nodiscard]] UnifiedModelFiles modelFiles() const;
    [[nodiscard]] UnifiedModelSlots modelSlots();
    [[nodiscard]] std::string transcribeLocked(std::span<const float> samples);
    [[nodiscard]] std::vector<ChunkToken> decodedTokens(std::span<const float> samples);
    [[nodiscard]] std::vector<ChunkToken> transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                                           std::int64_t chunkEnd);
    [[nodiscard]] std::string textOf(const std::vector<ChunkToken>& tokens) const;
    [[nodiscard]] std::vector<TokenTiming> timingsOf(const std::vector<ChunkToken>& tokens,
                                                     std::size_t sampleCount) const;
    [[nodiscard]] std::string rescoreIfConfigured(const std::string& text, const std::vector<ChunkToken>& merged,
                                                  std::span<const float> samples) const;
    void resetLocked();

    mutable RecognizerOperationMutex operationMutex_;

    AppLogger logger_;
    std::shared_ptr<platform::MLModel> encoder_;
    std::shared_ptr<platform::MLModel> decoder_;
    std::shared_ptr<platform::MLModel> jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    TokenVocabulary idToToken_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    AudioConverter audioConverter_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialCallback partialCallback_;
    std::shared_ptr<UnifiedVocabularyRescoring> vocabularyBoosting_;
    platform::MLModelConfiguration mlConfiguration_;
};

}  // namespace sonarith
