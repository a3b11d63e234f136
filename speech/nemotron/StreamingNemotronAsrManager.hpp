#pragma once
// The English cache-aware streaming recognizer. One instance owns one loaded
// build of the English Nemotron streaming model (one chunk latency), takes
// live audio in any PCM format, keeps it as 16 kHz mono samples, decodes
// every complete chunk as soon as it is buffered, reports the growing
// transcript through a callback, and on `finish()` decodes the rest and hands
// over the final text and per-token timings.
//
// Decoding one chunk: its log-mel features joined behind the mel frames kept
// from the previous chunk go through the cache-aware encoder once (its caches
// carry over to the next chunk); a greedy transducer search then runs over
// the encoder frames with the prediction and joint networks (or the fused
// network when the folder has one), at most 10 tokens per frame. Token times
// count 0.08 s per encoder frame from the last `reset()`. A chunk is all or
// nothing: when it fails, caches, mel frames, prediction-network state and
// tokens are as they were before it, and its samples stay buffered.
//
// Model folder: "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
// "joint.mlmodelc", "tokenizer.json", and when present
// "decoder_joint.mlmodelc" and "metadata.json".
//
// Every public operation holds one lock for its whole run, predictions
// included. The partial callback runs on the calling thread while a chunk is
// decoded, under that lock: calling back into the recognizer from it (or
// from a download progress handler) is a programming error and aborts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/Tokenizer.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/nemotron/NemotronChunkSize.hpp"
#include "speech/nemotron/NemotronMelExtractor.hpp"
#include "speech/core/RecognizerOperationLock.hpp"
#include "speech/nemotron/NemotronStreamingConfig.hpp"

namespace sonarith {

// Loaded models to run instead of a folder's: the encoder, prediction and
// joint networks are required for decoding, the fused network and the
// tokenizer are optional, and a config replaces the recognizer's when given.
struct NemotronModelSet {
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> joint;
    std::shared_ptr<platform::MLModel> decoderJoint;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::optional<NemotronStreamingConfig> config;
};

class StreamingNemotronAsrManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;

    // Where `loadModels(const DownloadRequest&)` fetches the requested build.
    struct DownloadRequest {
        // The models root; absent: defaultModelsDirectory().
        std::optional<std::filesystem::path> to{};
        // Replaces the load configuration before any model loads.
        std::optional<platform::MLModelConfiguration> configuration{};
        DownloadProgressHandler progressHandler{};
        std::stop_token stop{};
    };

    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };

    // What the recognizer holds between chunks, for diagnostics and tests.
    struct StreamState {
        std::size_t bufferedSamples = 0;
        std::int64_t processedChunks = 0;
        std::int64_t absoluteFrameBase = 0;
        std::int32_t lastToken = 0;
        std::vector<int> accumulatedTokenIds;
        std::vector<TokenTiming> accumulatedTokenTimings;
        std::vector<TokenTiming> lastFinishTokenTimings;
        std::shared_ptr<const platform::MLMultiArray> cacheChannel;
        std::shared_ptr<const platform::MLMultiArray> cacheTime;
        std::shared_ptr<const platform::MLMultiArray> cacheLen;
        std::shared_ptr<const platform::MLMultiArray> melCache;
        std::shared_ptr<const platform::MLMultiArray> hState;
        std::shared_ptr<const platform::MLMultiArray> cState;
    };

    // Nothing loaded; the built-in (2240 ms) geometry. Without a
    // configuration the models load for the CPU and Neural Engine with
    // low-precision GPU accumulation allowed (compute units are recorded
    // only). `requestedChunkSize` is the build the download fetches (none:
    // 2240 ms).
    explicit StreamingNemotronAsrManager(std::optional<platform::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    ~StreamingNemotronAsrManager();
    StreamingNemotronAsrManager(const StreamingNemotronAsrManager&) = delete;
    StreamingNemotronAsrManager& operator=(const StreamingNemotronAsrManager&) = delete;

    // "Nemotron 0.6B (<chunk ms>ms)".
    [[nodiscard]] std::string displayName() const;
    // The current geometry, written only by loading.
    [[nodiscard]] NemotronStreamingConfig config() const;
    [[nodiscard]] platform::MLModelConfiguration mlConfiguration() const;
    [[nodiscard]] std::optional<NemotronChunkSize> requestedChunkSize() const;
    [[nodiscard]] StreamState streamState() const;

    // Replaces the callback that receives the running transcript (the whole
    // text since the last finish or reset) after each chunk that emitted a
    // token. Both names do the same.
    void setPartialCallback(PartialCallback callback);
    void setPartialTranscriptCallback(PartialCallback callback);

    // Loads one model folder: its "metadata.json" when present replaces the
    // config, then the front end, the models and the tokenizer; a folder
    // without the fused network drops one loaded before. Then the streaming
    // state is reset and the encoder is probed once: an encoder that answers
    // only zeros throws ASRError.encoderInstantiationFailed (the models stay
    // loaded). A failing step ends the load and keeps what earlier steps
    // assigned. Buffered audio, tokens and counters are kept.
    void loadModels(const std::filesystem::path& folder);
    // The same with models loaded elsewhere.
    void loadModels(NemotronModelSet models);
    // Fetches the requested build into <to>/<its folder name> when files are
    // missing, then loads the folder; a failed load may be cured once by
    // removing the folder and fetching it again (see ModelHub::loadWithRecovery).
    void loadModels(const DownloadRequest& request);
    // loadModels(DownloadRequest{}).
    void loadModels();

    // Converts a buffer to 16 kHz mono and buffers it; decodes nothing and
    // checks no model. A conversion error is thrown with nothing buffered.
    void appendAudio(const platform::PcmBuffer& buffer);
    // Decodes every complete buffered chunk. ASRError.notInitialized before
    // loading; a chunk that fails stays buffered and its error is thrown.
    void processBufferedAudio();
    // Checks the models (before converting anything), then appendAudio and
    // processBufferedAudio. Returns "": the text comes through the callback
    // and getPartialTranscript().
    std::string process(const platform::PcmBuffer& audioBuffer);
    // Decodes every complete chunk, then the rest padded with zeros to one
    // chunk, and hands over the utterance: returns its text and keeps its
    // timings as lastFinishTokenTimings. Encoder caches, prediction-network
    // state and the frame count carry on: audio after finish() continues the
    // stream. ASRError.notInitialized before loading or after cleanup().
    std::string finish();
    FinishResult finishWithTokenTimings();

    // Text of the tokens since the last finish or reset ("" without a tokenizer).
    [[nodiscard]] std::string getPartialTranscript() const;
    [[nodiscard]] std::vector<TokenTiming> getTokenTimings() const;

    // Clears audio, tokens and counters and starts the streaming state
    // afresh. Never throws: a failed state reset is logged and the old
    // tensors stay.
    void reset();
    // reset(), then unloads models, tokenizer, front end, caches and states.
    // Config, load configuration, requested chunk size and callback stay.
    void cleanup();

private:
    class OperationLock;

    void loadFolderLocked(const std::filesystem::path& folder);
    void finishLoadingLocked();
    [[nodiscard]] bool encoderProducesOutput() const;
    void resetStreamingState();
    void resetLocked();
    [[nodiscard]] bool hasDecodingModels() const;
    void decodeBufferedChunks();
    std::string finishLocked();
    void notifyPartialTranscript();
    [[nodiscard]] std::string transcriptText() const;

    // Decodes exactly one chunk; true when it emitted a token. All or nothing.
    bool processChunk(std::span<const float> samples);
    bool decodeChunk(std::span<const float> samples);
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> prependMelCache(const platform::MLMultiArray& chunkMel) const;
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> extractMelCache(const platform::MLMultiArray& chunkMel) const;

    mutable RecognizerOperationMutex operationMutex_;

    AppLogger logger_;
    std::optional<NemotronMelExtractor> melExtractor_;
    std::shared_ptr<platform::MLModel> encoder_;
    std::shared_ptr<platform::MLModel> decoder_;
    std::shared_ptr<platform::MLModel> joint_;
    std::shared_ptr<platform::MLModel> decoderJoint_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::shared_ptr<platform::MLMultiArray> cacheChannel_;
    std::shared_ptr<platform::MLMultiArray> cacheTime_;
    std::shared_ptr<platform::MLMultiArray> cacheLen_;
    std::shared_ptr<platform::MLMultiArray> melCache_;
    std::shared_ptr<platform::MLMultiArray> hState_;
    std::shared_ptr<platform::MLMultiArray> cState_;
    std::int32_t lastToken_ = 1024;
    PartialCallback partialCallback_;
    std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    platform::MLModelConfiguration mlConfiguration_;
};

}  // namespace sonarith
