#pragma once
// The streaming Parakeet Unified recognizer (the recognizer of the
// application's "unified" Parakeet build). It converts incoming audio to
// 16 kHz mono, cuts the growing stream into encoder windows of left context,
// chunk and look-ahead (UnifiedStreamingWindower), runs the encoder once per
// window, decodes only the chunk frames no earlier window decoded, and keeps
// the transcript and the token times on one time line from the last
// `reset()`. Text arrives one chunk at a time, `latencyMs` after its audio.
//
// Model folder (<models root>/parakeet-unified-en-0.6b): the streaming
// encoder of the precision and context
// ("parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc" for the
// default build), "parakeet_unified_decoder.mlmodelc",
// "parakeet_unified_joint_decision_single_step.mlmodelc" and "vocab.json".
// The decoder and the joint always load for the CPU only; the encoder loads
// with the manager's configuration, except that an int8 encoder asked to run
// on all compute units runs on the CPU and Neural Engine instead.
//
// Every public operation holds one lock for its whole run, predictions
// included. The partial callback runs on the calling thread inside the
// operation: calling back into the manager from it (or from a download
// progress handler) is a programming error and aborts.
//
// A window that fails leaves transcript, token times and decoder state as
// they were; the windower has moved past it, and its frames are decoded by
// the next window.
//
// Boosting mode (once a vocabulary is configured, for the manager's life):
// decoded tokens and the audio since the configuration are collected; when
// at least 15 s of audio is kept, the tokens up to the start of the last
// word form a segment that the vocabulary session rescores against the
// kept audio, and its text is committed (at finish(), everything pending is
// one segment). The transcript is the committed text followed by the
// pending tokens. After a commit only the second before the next segment's
// first token is kept; without pending tokens at most one window of audio.
// Rescoring changes only the text: the token times stay as decoded.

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
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/Tokenizer.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/core/RecognizerOperationLock.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/ModelPrecisions.hpp"
#include "speech/parakeet_streaming/UnifiedConfig.hpp"
#include "speech/parakeet_streaming/UnifiedMelExtractor.hpp"
#include "speech/parakeet_streaming/UnifiedModelLoading.hpp"
#include "speech/parakeet_streaming/UnifiedRnntDecoder.hpp"
#include "speech/parakeet_streaming/UnifiedStreamingWindower.hpp"
#include "speech/parakeet_streaming/UnifiedVocabularyRescoring.hpp"
#include "speech/vocabulary/CtcModels.hpp"
#include "speech/vocabulary/CustomVocabularyContext.hpp"
#include "speech/vocabulary/VocabularyRescorer.hpp"

namespace sonarith {

// Loaded models to run instead of a folder's; all four are needed.
class StreamingUnifiedAsrManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;

    struct DownloadRequest {
        // The models root; absent: defaultModelsDirectory().
        std::optional<std::filesystem::path> to{};
        // Replaces the encoder configuration before anything loads.
        std::optional<platform::MLModelConfiguration> configuration{};
        DownloadProgressHandler progressHandler{};
        std::stop_token stop{};
    };

    // What the manager holds between calls, for diagnostics and tests.
    struct StreamState {
        std::size_t bufferedSamples = 0;
        std::int64_t samplesGlobalStart = 0;
        std::int64_t consumedSamples = 0;
        std::int64_t decodedFrames = 0;
        bool finalFlushEmitted = false;
        std::size_t pendingTokenTimings = 0;
        // Boosting mode.
        std::size_t vocabAudioSamples = 0;
        std::int64_t vocabAudioGlobalStart = 0;
        std::size_t vocabTimings = 0;
        std::string rescoredTranscript;
    };

    // Nothing loaded. Without a configuration the encoder loads for the CPU
    // and Neural Engine with low-precision GPU accumulation allowed. The
    // build must be able to stream (UnifiedConfig::validateForStreaming).
    explicit StreamingUnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration = std::nullopt,
                                        UnifiedConfig config = {},
                                        UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);
    ~StreamingUnifiedAsrManager();
    StreamingUnifiedAsrManager(const StreamingUnifiedAsrManager&) = delete;
    StreamingUnifiedAsrManager& operator=(const StreamingUnifiedAsrManager&) = delete;

    // "Parakeet Unified 0.6B (<latencyMs>ms)".
    [[nodiscard]] std::string displayName() const;
    [[nodiscard]] const UnifiedConfig& config() const { return config_; }
    [[nodiscard]] UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    [[nodiscard]] platform::MLModelConfiguration mlConfiguration() const;
    // The models loaded now (empty after construction and cleanup()).
    [[nodiscard]] UnifiedModelSet loadedModels() const;
    [[nodiscard]] StreamState streamState() const;

    void setPartialTranscriptCallback(PartialCallback callback);

    // Loads a folder that holds the set. A failing step ends the load and
    // keeps the models loaded before it; a failing int8 encoder is logged
    // first. Buffered audio, windower and transcript stay.
    void loadModels(const std::filesystem::path& folder);
    // The same with models loaded elsewhere.
    void loadModels(UnifiedModelSet models);
    // Fetches what is missing of the set into <to>/parakeet-unified-en-0.6b,
    // then loads it; a failed load may be cured once by a fresh download
    // (ModelHub::loadWithRecovery).
    void loadModels(const DownloadRequest& request);
    void loadModels();

    // Switches to boosting mode with a session over the vocabulary and the
    // CTC models (`config` absent: the session's ITN default). A session
    // that cannot be made throws and leaves the manager as it was. Text
    // decoded so far is committed unchanged; audio counts from the next
    // sample to arrive. Logs "Vocabulary boosting configured with <n> terms".
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);
    // The same with a ready rescorer, for `termCount` terms.
    void configureVocabularyBoosting(std::shared_ptr<UnifiedVocabularyRescoring> rescoring, std::size_t termCount);

    // How many of the pending records (in time order) form the next segment:
    // all of them when forced, else those before the last word start (a
    // record whose text begins with a space) when that is not the first
    // record; nothing for none.
    [[nodiscard]] static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                    bool force);
    // The records starting at or after `segmentStartSeconds`, with times
    // counted from it (ends not below 0).
    [[nodiscard]] static std::vector<TokenTiming> segmentLocalTimings(std::span<const TokenTiming> timings,
                                                                      double segmentStartSeconds);

    // Converts the buffer to 16 kHz mono and buffers it; decodes nothing. A
    // conversion error is thrown with nothing buffered.
    void appendAudio(const platform::PcmBuffer& buffer);
    // Decodes every window the buffered audio completes. ASRError.notInitialized
    // without front end, encoder, decoder or joint.
    void processBufferedAudio();
    // Decodes the remaining windows and a final one without look-ahead, and
    // returns the transcript. Audio appended afterwards is not decoded until
    // reset(); a second finish() returns the same text.
    std::string finish();

    [[nodiscard]] std::string getPartialTranscript() const;
    // Hands over the token times decoded since the last call and forgets them.
    [[nodiscard]] std::vector<TokenTiming> consumeTokenTimings();
    [[nodiscard]] std::vector<WordTiming> consumeWordTimings();

    // A new stream on the loaded models; callback and models stay.
    void reset();
    // reset() (failures ignored), then releases models, tokenizer, front end
    // and decoder. Callback and configuration stay.
    void cleanup();

private:
    class OperationLock;

    void loadFolderLocked(const std::filesystem::path& folder);
    void finishLoadingLocked();
    // The file names of this recognizer's model set, and its four model members.
    [[nodiscard]] UnifiedModelFiles modelFiles() const;
    [[nodiscard]] UnifiedModelSlots modelSlots();
    [[nodiscard]] platform::MLModelConfiguration encoderConfiguration() const;
    [[nodiscard]] bool hasDecodingModels() const;
    void runWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::WindowPlan& plan);
    void recordEmissions(const std::vector<UnifiedRnntDecoder::Emission>& emissions);
    void trimSamples();
    void resetLocked();
    [[nodiscard]] std::string currentTranscript() const;

    [[nodiscard]] bool boostingMode() const { return vocabularyBoosting_ != nullptr; }
    void maybeRescoreSegment(bool force);
    void dropVocabAudio(std::int64_t count);

    mutable RecognizerOperationMutex operationMutex_;

    AppLogger logger_;
    std::shared_ptr<platform::MLModel> encoder_;
    std::shared_ptr<platform::MLModel> decoder_;
    std::shared_ptr<platform::MLModel> jointDecision_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialCallback partialCallback_;
    std::shared_ptr<UnifiedVocabularyRescoring> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    platform::MLModelConfiguration mlConfiguration_;
};

}  // namespace sonarith
