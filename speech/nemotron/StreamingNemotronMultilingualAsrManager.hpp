#pragma once
// One multilingual Nemotron streaming session: the models of one variant
// folder, the cache-aware streaming state of the encoder and of the
// prediction network, the audio not yet decoded, the tokens decoded since the
// last finish, and the language controls that steer the model (prompt id,
// language code, forced language prefix), with a custom-vocabulary logit
// bias over the model's pieces.
//
// Loading a folder ("metadata.json", "tokenizer.json" and the model bundles,
// each as "<name>.mlmodelc" or "<name>.mlpackage"):
//   encoder                  required; stateful when its description declares states
//   decoder, joint           bare prediction and joint networks
//   decoder_joint_argmax     fused with the arg-max: a token, no logits
//   decoder_joint_noencproj  fused over the projected encoder frame
//   decoder_joint            fused over the encoder frame
//   joint_noencproj_batched  joint over K projected frames (speculative blanks)
// At most one fused decoder-joint model loads, in the order given. A package
// is compiled once (see `locateModelBundle`) and its compiled copy kept
// beside it. `SONARITH_ENCODER_CU`, `SONARITH_DECODER_CU`, `SONARITH_JOINT_CU`,
// `SONARITH_DECODERJOINT_CU` and `SONARITH_JOINT_BATCHED_CU` choose the
// compute units of the encoder, the bare models, the arg-max model and the
// batched joint.
//
// Every public operation holds one lock for its whole run, predictions
// included. The partial callback runs on the calling thread while a chunk is
// decoded, under that lock: calling back into the session from it is a
// programming error and aborts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "platform/ml/MLState.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/nemotron/NemotronMelExtractor.hpp"
#include "speech/nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "speech/nemotron/NemotronMultilingualTokenizer.hpp"
#include "speech/core/RecognizerOperationLock.hpp"
#include "speech/nemotron/NemotronVocabularyBias.hpp"
#include "speech/nemotron/SharedNemotronMultilingualModels.hpp"
#include "speech/vocabulary/CustomVocabularyTerm.hpp"

namespace sonarith {

// Whether the bias writes a "bias-flip" line to standard error for every
// token it swaps: `SONARITH_BIAS_LOG` set, not empty, not "0" and not "false"
// in any case. Read once, on first use, for the life of the process.
[[nodiscard]] bool nemotronBiasLogEnabled();

class StreamingNemotronMultilingualAsrManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;

    // The counters callers may read.
    struct Counters {
        std::uint64_t prepNanos = 0;
        std::uint64_t encNanos = 0;
        std::uint64_t decNanos = 0;
        std::int64_t chunkCount = 0;
        std::int64_t vadSkipCount = 0;
        std::int64_t specWindowsTotal = 0;
        std::int64_t specWindowsAllBlank = 0;
        std::int64_t specWindowsHitNonBlank = 0;
        std::int64_t detectedBlankSpanCount = 0;
        std::int64_t blankRescueCount = 0;
        bool operator==(const Counters&) const = default;
    };

    // What the session holds, for diagnostics and tests.
    struct SessionState {
        std::optional<std::filesystem::path> modelDirectory;
        bool hasMelExtractor = false;
        bool hasPrefetchMelExtractor = false;
        std::shared_ptr<const platform::MLModel> encoder;
        std::shared_ptr<const platform::MLModel> decoder;
        std::shared_ptr<const platform::MLModel> joint;
        std::shared_ptr<const platform::MLModel> decoderJoint;
        std::shared_ptr<const platform::MLModel> decoderJointArgmax;
        std::shared_ptr<const platform::MLModel> decoderJointNoEncProj;
        std::shared_ptr<const platform::MLModel> jointNoEncProjBatched;
        std::int64_t jointNoEncProjBatchedK = 0;
        bool hasTokenizer = false;
        bool hasVocabularyBias = false;
        std::optional<std::string> currentLanguageCode;
        std::int32_t lastToken = 0;
        std::shared_ptr<const platform::MLMultiArray> cacheChannel;
        std::shared_ptr<const platform::MLMultiArray> cacheTime;
        std::shared_ptr<const platform::MLMultiArray> cacheLen;
        std::shared_ptr<const platform::MLState> encoderState;
        std::shared_ptr<const platform::MLMultiArray> hState;
        std::shared_ptr<const platform::MLMultiArray> cState;
        // The seven prediction options, in the order of the model fields above.
        std::vector<std::optional<platform::MLPredictionOptions>> predictionOptions;
        std::shared_ptr<const platform::MLMultiArray> encoderStepBuf;
        std::shared_ptr<const platform::MLMultiArray> encoderProjStepBuf;
        std::shared_ptr<const platform::MLMultiArray> tokenInputBuf;
        std::shared_ptr<const platform::MLMultiArray> tokenLenBuf;
        // The decoding of the stream so far.
        std::shared_ptr<const platform::MLMultiArray> melCache;
        std::shared_ptr<const platform::MLMultiArray> prefetchedEncoded;
        std::shared_ptr<const platform::MLMultiArray> prefetchedEncoderProj;
        std::vector<std::int64_t> accumulatedTokenIds;
        std::vector<TokenTiming> accumulatedTokenTimings;
        std::int64_t absoluteFrameBase = 0;
        std::int64_t processedChunks = 0;
        std::int64_t vadConsecutiveLowChunks = 0;
        std::shared_ptr<const platform::MLMultiArray> encProjBatchReusable;
        // Blank-span tracking.
        std::int64_t rescueFrameCursor = 0;
        bool rescueSpanOpen = false;
        std::int64_t rescueSpanStartFrame = 0;
        std::int64_t rescueSpanLastSpeechFrame = 0;
        std::int64_t rescueSpanSpeechWindows = 0;
        std::int64_t rescueSpanPreRollFrames = 0;
        std::size_t rescueSpanAudioSamples = 0;
        std::size_t rescuePreRollTailSamples = 0;
        bool inBlankRescue = false;
        // The run's audio.
        std::size_t audioBufferSamples = 0;
        std::int64_t audioBufferOffset = 0;
    };

    // The models a session predicts with, by field (see `replaceModels`).
    struct Models {
        std::shared_ptr<platform::MLModel> encoder = nullptr;
        std::shared_ptr<platform::MLModel> decoder = nullptr;
        std::shared_ptr<platform::MLModel> joint = nullptr;
        std::shared_ptr<platform::MLModel> decoderJoint = nullptr;
        std::shared_ptr<platform::MLModel> decoderJointArgmax = nullptr;
        std::shared_ptr<platform::MLModel> decoderJointNoEncProj = nullptr;
        std::shared_ptr<platform::MLModel> jointNoEncProjBatched = nullptr;
    };

    // Nothing loaded; the built-in configuration. Without a model
    // configuration the models load for the CPU and Neural Engine with
    // low-precision GPU accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    [[nodiscard]] NemotronMultilingualStreamingConfig config() const;
    [[nodiscard]] platform::MLModelConfiguration mlConfiguration() const;
    // When on, finishing tidies the final text's punctuation.
    [[nodiscard]] bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool append);
    [[nodiscard]] Counters counters() const;
    [[nodiscard]] SessionState sessionState() const;

    // Replaces the callback that receives the text decoded so far.
    void setPartialCallback(PartialCallback callback);

    // The prompt id of `code` (none: the default prompt) applies from the next
    // encoder call; with forced prefix on, the prediction network is seeded
    // with the language's tag. Never throws.
    void setLanguage(const std::optional<std::string>& code);
    // Switches forced-prefix mode; switching it on seeds at once. Turning it
    // off keeps a seeding already made until the next state reset. Never throws.
    void setForcedPrefix(bool enabled);
    [[nodiscard]] bool forcedPrefixEnabled() const;
    // Stores the prompt id as it is: no language change, no seeding, no log.
    void setPromptId(std::int64_t promptId);
    [[nodiscard]] std::int64_t promptId() const;
    // The first language known for the stream: the forced prefix's, or the
    // first language tag decoded.
    [[nodiscard]] std::optional<std::string> detectedLanguage() const;
    // Runs the bare decoder once on the language's tag token and keeps its
    // states, when forced prefix is on and a language, the tokenizer, the
    // bare decoder and the states are there. Throws array and prediction
    // errors; a missing tag or a decoder without "h_out"/"c_out" is logged.
    void applyForcedPrefixIfNeeded();

    // Loads a variant folder, replacing every model, the metadata, the
    // tokenizer and the streaming state, then rebuilds the vocabulary bias,
    // makes prediction options and step buffers and warms the models up.
    // Throws ASRError.processingFailed for a folder without "metadata.json"
    // or without an encoder, and the errors of the metadata, the tokenizer,
    // compiling and loading (a present but broken optional bundle fails the
    // load). A failed load keeps what the steps before it wrote.
    void loadModels(const std::filesystem::path& from);

    // Puts `models` in place of the loaded ones, keeping the metadata, the
    // tokenizer and the front ends, and binds what belongs to the models
    // anew: the encoder's state, K, prediction options and step buffers; then
    // fresh streaming state and the bias rebuilt. Tools and tests use it to
    // wrap loaded models. Throws the array errors.
    void replaceModels(Models models);
    [[nodiscard]] Models models() const;

    // ---------------------------------------------------------------- Chunk decoding
    //
    // Decodes one chunk of `config().chunkSamples()` samples (the last one of
    // an utterance zero-padded): silence gate, mel with the mel cache, the
    // cache-aware encoder (unless the previous call prefetched this chunk's
    // output), the transducer search and the commit of the decoder state,
    // then the partial callback with the whole text so far. `nextChunkSamples`
    // is the following chunk when the caller holds all of it: its mel and
    // encoder output are computed while this chunk decodes, and the next call
    // must pass that chunk. All or nothing: a chunk that throws leaves the
    // tokens, timings, caches, mel cache, prefetched output, encoder state,
    // detected language and bias as they were (only `chunkCount` and the
    // gate's counters have moved). Throws ASRError.notInitialized without
    // models, caches, states or tokenizer (changing nothing), and
    // ASRError.processingFailed naming the step that failed.
    void processChunk(std::span<const float> chunk,
                      std::optional<std::span<const float>> nextChunkSamples = std::nullopt);
    // The silence gate's loudness threshold: `SONARITH_VAD_RMS_THRESHOLD` when
    // the whole text is a number strictly between 0 and 1, else 0 (gate off).
    // Read once per process.
    [[nodiscard]] static float vadRmsThreshold();
    // Quiet chunks decoded before the gate skips: `SONARITH_VAD_HANGOVER_CHUNKS`
    // when it is a decimal integer of at least 1, else 2. Read once per process.
    [[nodiscard]] static std::int64_t vadHangoverChunks();
    // ---------------------------------------------------------------- Streaming run
    //
    // Audio in, chunks of `config().chunkSamples()` out to the chunk
    // decoding (each with the next chunk as look-ahead when all of it is
    // buffered) and to the blank-span tracking, final text at `finish`.

    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        bool operator==(const DecodeStats&) const = default;
    };
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
        bool operator==(const FinishResult&) const = default;
    };
    // Where a chunk decoder puts the tokens it decodes (see ChunkDecoder).
    class ChunkSink {
    public:
        virtual ~ChunkSink() = default;
        // Appends a token decoded at `frameInChunk` of the current chunk.
        virtual void emit(std::int64_t tokenId, std::int64_t frameInChunk) = 0;
    };
    // The operations the run calls per chunk and at the end: the session's
    // own unless `setChunkDecoder` installs others (tests script them). They
    // run under the session's lock and must not call the session.
    class ChunkDecoder {
    public:
        virtual ~ChunkDecoder() = default;
        virtual void processChunk(ChunkSink& sink, std::span<const float> chunk,
                                  std::optional<std::span<const float>> nextChunkSamples) = 0;
        virtual void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) = 0;
        virtual void closeSpanAndMaybeRescue() = 0;
    };
    // None puts the session's own operations back.
    void setChunkDecoder(std::shared_ptr<ChunkDecoder> decoder);

    // Converts the buffer to 16 kHz mono and buffers it; decodes nothing. A
    // conversion error is thrown with nothing buffered.
    void appendAudio(const platform::PcmBuffer& buffer);
    // appendAudio's conversion, then process(samples).
    std::string process(const platform::PcmBuffer& buffer);
    // Buffers the samples and decodes every complete chunk. Returns "": the
    // text reaches callers through the partial callback, the partial
    // transcript and `finish`. ASRError.notInitialized (nothing changed)
    // without mel front end, encoder or decoding path. A chunk whose
    // decoding throws stays pending; once decoded, a chunk is never decoded
    // again, also when the blank-span tracking after it throws.
    std::string process(std::span<const float> samples);
    // Decodes every complete pending chunk, then the rest padded with zeros,
    // closes an open blank span, and returns the text of the tokens since
    // the last finish (tidied when `appendTerminalPunctuation` is on); the
    // token list starts afresh, the stream's state goes on. Also needs the
    // tokenizer. An error leaves the tokens accumulated.
    std::string finish();
    FinishResult finishWithTokenTimings();
    // The text since the last finish, untidied ("" without tokenizer).
    std::string getPartialTranscript();
    [[nodiscard]] std::vector<TokenTiming> getTokenTimings() const;
    [[nodiscard]] DecodeStats lastDecodeStats() const;
    // Trimmed, the first character upper-cased, and a full stop ("。" for a
    // language starting "zh" or "ja") unless it ends in one of . ! ? 。 ！ ？ …;
    // a blank text comes back unchanged.
    [[nodiscard]] static std::string tidyTerminalPunctuation(std::string_view text,
                                                             const std::optional<std::string>& language);

    // ---------------------------------------------------------------- Blank-span rescue
    //
    // Loud 80 ms frames that decoded to no letter or digit are decoded again
    // on their own, from fresh state, and what that finds is put in place.

    // Follows the loudness of every whole 1280-sample frame of a chunk that
    // was just decoded (`chunkStartFrame`: the stream frame of its first
    // sample); a span that has had two quiet frames in a row is closed and
    // may be rescued at once. Throws the rescue's errors.
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    // Closes the open span and, when it had at least two loud frames, kept
    // its audio and nothing lexical was timed near it, decodes it again.
    // A rescue that fails leaves the transcript and the decoding state as
    // they were and throws.
    void closeSpanAndMaybeRescue();
    // Whether the text holds a letter, mark or digit.
    [[nodiscard]] static bool containsLexicalContent(std::string_view text);
    // `SONARITH_DISABLE_BLANK_RESCUE` unset or, lower-cased, "0", "false" or
    // "no". Read once per process.
    [[nodiscard]] static bool blankRescueEnabled();
    // The loudness of a loud frame: `SONARITH_RESCUE_RMS_THRESHOLD` when the
    // whole text is a number, else 0.0025; 0 or below (or NaN) turns tracking
    // off. Read once per process.
    [[nodiscard]] static float rescueRmsThreshold();

    // Whether `SONARITH_ENABLE_SMART_SPECULATIVE`, lower-cased, is "0",
    // "false" or "no" (speculative blank decoding off).
    [[nodiscard]] static bool smartSpeculativeSwitchedOff(const std::optional<std::string>& value);

    // The encoder input [1, melFeatures, totalMelFrames]: zeros, the cache's
    // frames from frame 0, the chunk mel's first frames from
    // `preEncodeCache` on. Inputs are three-axis 32-bit floats with at least
    // `melFeatures` bins; strides are honoured. Throws the allocation error.
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> prependMelCachePure(
        const platform::MLMultiArray* melCache, const platform::MLMultiArray& chunkMel, std::int64_t totalMelFrames,
        std::int64_t melFeatures, std::int64_t preEncodeCache);
    // The chunk mel's last min(frames, preEncodeCache) frames, [1, melFeatures, C].
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> extractMelCachePure(
        const platform::MLMultiArray& chunkMel, std::int64_t melFeatures, std::int64_t preEncodeCache);
    // Encoder frame t of "encoded" [1, D, T] into the first D elements of
    // `into`, or as a new [1, D, 1]. The caller checks t < T, D ≤ into's count.
    static void fillEncoderStep(platform::MLMultiArray& into, const platform::MLMultiArray& from,
                                std::int64_t timeIndex);
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> extractEncoderStep(const platform::MLMultiArray& from,
                                                                                  std::int64_t timeIndex);
    // Frame t of "encoder_proj" [1, T, P] into the first P elements of
    // `into`, or as a new [1, 1, P].
    static void fillEncoderProjStep(platform::MLMultiArray& into, const platform::MLMultiArray& from,
                                    std::int64_t timeIndex);
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> extractEncoderProjStep(
        const platform::MLMultiArray& from, std::int64_t timeIndex);
    // Step 0 of "decoder_out" [1, H, U] as [1, H, 1].
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> sliceDecoderOutput(
        const platform::MLMultiArray& decoderOut);
    // Tells the bias about an emitted token and, unless it is a language tag,
    // records its timing at frame `absoluteFrameBase + frameInChunk` (80 ms
    // each) with the raw piece ("" when the vocabulary lacks it). Never throws.
    void appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk);
    // A language tag's code in angle brackets ("<de>"), else the decoded text
    // of the id, or none when that is empty.
    [[nodiscard]] static std::optional<std::string> tokenizerPiece(std::int64_t forId,
                                                                   const NemotronMultilingualTokenizer& tokenizer);

    // Loads a variant folder once for any number of sessions: the metadata,
    // the encoder (required) and the optional bundles in the order and
    // precedence of `loadModels` (a package is compiled through
    // `compileModelPackage` at every preload and nothing is written into the
    // folder), then the tokenizer. Only the batched joint honours a
    // compute-unit variable. Throws ASRError.processingFailed without
    // metadata, encoder or decoding path, or for a batched joint without
    // both bare models, and the load errors of any present bundle.
    // The family folder of a language code: "latin" when the lower-cased
    // code starts with en, es, fr, it, pt or de, else "multilingual".
    [[nodiscard]] static std::string languageDirectory(std::string_view languageCode);
    // Makes sure the variant "<family>/<chunkMs>ms" is on disk below
    // <root>/nemotron-multilingual (root: `to`, else the default models
    // folder) and returns its folder. A folder holding "metadata.json" counts
    // as cached; a cached tokenizer with a stray "<blank>" entry is moved
    // aside and fetched again (kept when that fetch fails). Packages are never
    // fetched. Throws the download error, and the file error of moving the
    // tokenizer aside.
    [[nodiscard]] static std::filesystem::path downloadVariant(
        std::string_view languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        const DownloadProgressHandler& progressHandler = {});
    // Whether the tokenizer carries "<blank>" under a decimal id other than
    // the metadata's blank id. Any read or parse problem answers false.
    [[nodiscard]] static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                                            const std::filesystem::path& metadataPath);
    // `downloadVariant`, then `preloadShared` on its folder.
    [[nodiscard]] static SharedNemotronMultilingualModels downloadAndPreloadShared(
        std::string_view languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        std::optional<platform::MLModelConfiguration> configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {});

    [[nodiscard]] static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& from, std::optional<platform::MLModelConfiguration> configuration = std::nullopt);
    // Attaches the session to a preloaded set: every model-bound field of an
    // earlier set is cleared first (encoder state, options, step buffers, K
    // back to 8), then the set's models, metadata, tokenizer and
    // configuration are taken and the session's own streaming state, encoder
    // state, options and step buffers are made. The model folder and the
    // vocabulary bias are left as they were. Throws the array errors.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);

    // One dummy prediction through the encoder and each loaded decoding path,
    // when the encoder, caches and states are there. Never throws.
    void warmupModels();
    // The compiled bundle `compiled` of `folder`; when only the package
    // `uncompiled` is there, it is compiled once (through
    // `compileModelPackage`) and the result moved beside it. Throws
    // ASRError.processingFailed when neither exists, and the compile error.
    [[nodiscard]] std::filesystem::path locateModelBundle(const std::filesystem::path& folder,
                                                          const std::string& compiled,
                                                          const std::string& uncompiled);
    // `base` unless the environment variable `name` names compute units
    // ("CPU"/"CPU_ONLY", "CPU_AND_GPU", "ALL", "CPU_AND_NE", any case): then a
    // default configuration with only those units. Read on every call.
    [[nodiscard]] static platform::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                                            const platform::MLModelConfiguration& base,
                                                                            const AppLogger& logger);
    // Output backings for every fixed-shape multi-array output except the
    // fed-back states and caches; none when no output gets one.
    [[nodiscard]] static std::optional<platform::MLPredictionOptions> makePredictionOptions(
        const std::shared_ptr<const platform::MLModel>& model);

    // Starts a new stream on the same models. Never throws.
    void reset();
    // Fresh encoder caches, prediction-network state and rescue state.
    // Throws the array errors.
    void resetStates();
    // reset(), then releases the front ends, the encoder, the bare models,
    // the tokenizer, the caches and the states. Never throws.
    void cleanup();

    // Stores the terms and rebuilds the bias. Never throws.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    // The bias over the current tokenizer, or none. Never throws.
    void rebuildVocabularyBias();
    // Whether a bias is set and a logits-producing decoding path is loaded.
    [[nodiscard]] bool vocabularyBiasPrefersLogits() const;
    // The token of one step: the arg-max of `logits` (NaN skipped) unless a
    // bias candidate's logit plus boost beats it. `logits` holds at least one
    // 32-bit float.
    [[nodiscard]] std::int64_t selectToken(const platform::MLMultiArray& logits);

private:
    class OperationLock;
    struct ChunkRollback;
    class OwnChunkDecoder;
    class SessionChunkSink;

    [[nodiscard]] bool readyToDecode() const;
    [[nodiscard]] bool rescueBookkeepingOn() const;
    // Decodes the pending chunk at the buffer offset (tracking it) and moves on.
    void decodePendingChunk(ChunkDecoder& decoder, std::span<const float> chunk,
                            std::optional<std::span<const float>> nextChunkSamples);
    std::string finishLocked();
    struct PrefetchRecord;
    struct PrefetchRequest;

    // K from the batched joint's "encoder_proj" input.
    void bindBatchedFrameCount(bool logged = true);
    // Prediction options and step buffers of the loaded models.
    void bindPredictionBuffers();
    void processChunkLocked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    void decodeChunkLocked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    [[nodiscard]] ChunkRollback saveChunkRollback() const;
    void restoreChunkRollback(ChunkRollback& saved);
    [[nodiscard]] static std::optional<PrefetchRecord> prefetchNextChunk(const PrefetchRequest& request);
    void checkChunkTensors(const platform::MLMultiArray& encoded, const platform::MLMultiArray* encoderProj) const;
    void runTokenLoop(const platform::MLMultiArray& encoded, const platform::MLMultiArray* encoderProj,
                      std::int64_t frameCount, std::shared_ptr<platform::MLMultiArray>& h,
                      std::shared_ptr<platform::MLMultiArray>& c, std::int32_t& token,
                      std::vector<std::int64_t>& newTokens);
    // Decodes the chunk's frames in windows of K through the batched joint
    // (see the decoding file). False when the batched joint's answer does
    // not have the expected form at the first window: nothing was emitted
    // and the chunk goes to the token loop.
    [[nodiscard]] bool runSpeculativeBlankDecodeV2(const platform::MLMultiArray& encoded,
                                                   const platform::MLMultiArray& encoderProj, std::int64_t frameCount,
                                                   std::shared_ptr<platform::MLMultiArray>& h,
                                                   std::shared_ptr<platform::MLMultiArray>& c, std::int32_t& token,
                                                   std::vector<std::int64_t>& newTokens);
    [[nodiscard]] std::int64_t chooseWindowRowToken(const platform::MLMultiArray& logits, std::int64_t row);
    void drainSpeculativeFrame(const platform::MLMultiArray& encoded, const platform::MLMultiArray& encoderProj,
                               std::int64_t frame, std::shared_ptr<platform::MLMultiArray>& h,
                               std::shared_ptr<platform::MLMultiArray>& c, std::int32_t& token,
                               std::vector<std::int64_t>& newTokens);
    // One "bias-flip" line on standard error.
    void writeBiasFlip(std::int64_t argmax, float argmaxLogit, std::int64_t choice, float choiceLogit) const;
    void updateRescueSpansLocked(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescueLocked();
    void rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    // The decoding-state reset without the rescue fields.
    void resetStatesForRescue();
    void appendTokenTimingLocked(std::int64_t tokenId, std::int64_t frameInChunk,
                                 const NemotronMultilingualTokenizer* tokenizer);
    // A token the search emitted: transcript, timing, bias, detected language.
    void emitToken(std::int64_t tokenId, std::int64_t frameInChunk, std::vector<std::int64_t>& newTokens);

    void loadModelsLocked(const std::filesystem::path& from);
    void warmupModelsLocked();
    void resetLocked();
    void resetStatesLocked();
    // The blank-span rescue fields back to their initial values.
    void resetRescueState();
    void applyForcedPrefixLocked();
    void applyForcedPrefixLogged();
    void rebuildVocabularyBiasLocked();
    void loadLogitsStepDecoderForVocabulary();
    [[nodiscard]] bool vocabularyBiasPrefersLogitsLocked() const;
    [[nodiscard]] std::int64_t selectTokenLocked(const platform::MLMultiArray& logits);
    [[nodiscard]] std::string biasPieceName(std::int64_t tokenId) const;
    // Empties every model field, the prediction options and the step buffers.
    void clearModelFields();

    mutable RecognizerOperationMutex operationMutex_;

    // Fields in the order of the session's data model.
    const AppLogger logger_;
    std::optional<NemotronMelExtractor> melExtractor_;
    std::optional<NemotronMelExtractor> prefetchMelExtractor_;
    std::shared_ptr<platform::MLModel> encoder_;
    std::shared_ptr<platform::MLModel> decoder_;
    std::shared_ptr<platform::MLModel> joint_;
    std::shared_ptr<platform::MLModel> decoderJoint_;
    std::shared_ptr<platform::MLModel> decoderJointArgmax_;
    std::shared_ptr<platform::MLModel> decoderJointNoEncProj_;
    std::shared_ptr<platform::MLModel> jointNoEncProjBatched_;
    std::int64_t jointNoEncProjBatchedK_ = 8;
    AudioConverter audioConverter_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;
    std::vector<float> audioBuffer_;
    std::int64_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;
    std::optional<std::filesystem::path> modelDirectory_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;
    std::shared_ptr<platform::MLMultiArray> cacheChannel_;
    std::shared_ptr<platform::MLMultiArray> cacheTime_;
    std::shared_ptr<platform::MLMultiArray> cacheLen_;
    std::shared_ptr<platform::MLState> encoderState_;
    std::shared_ptr<platform::MLMultiArray> melCache_;
    std::shared_ptr<platform::MLMultiArray> prefetchedMel_;
    std::optional<platform::MLPredictionOptions> encoderPredictionOptions_;
    std::optional<platform::MLPredictionOptions> decoderPredictionOptions_;
    std::optional<platform::MLPredictionOptions> jointPredictionOptions_;
    std::optional<platform::MLPredictionOptions> decoderJointPredictionOptions_;
    std::optional<platform::MLPredictionOptions> decoderJointArgmaxPredictionOptions_;
    std::optional<platform::MLPredictionOptions> decoderJointNoEncProjPredictionOptions_;
    std::optional<platform::MLPredictionOptions> jointNoEncProjBatchedPredictionOptions_;
    std::shared_ptr<platform::MLMultiArray> encoderStepBuf_;
    std::shared_ptr<platform::MLMultiArray> encoderProjStepBuf_;
    std::shared_ptr<platform::MLMultiArray> encProjBatchReusable_;
    std::shared_ptr<platform::MLMultiArray> tokenInputBuf_;
    std::shared_ptr<platform::MLMultiArray> tokenLenBuf_;
    std::shared_ptr<platform::MLMultiArray> prefetchedEncoded_;
    std::shared_ptr<platform::MLMultiArray> prefetchedEncoderProj_;
    std::shared_ptr<platform::MLMultiArray> prefetchedCacheChannel_;
    std::shared_ptr<platform::MLMultiArray> prefetchedCacheTime_;
    std::shared_ptr<platform::MLMultiArray> prefetchedCacheLen_;
    std::uint64_t prepNanos_ = 0;
    std::uint64_t encNanos_ = 0;
    std::uint64_t decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0;
    std::int64_t specWindowsAllBlank_ = 0;
    std::int64_t specWindowsHitNonBlank_ = 0;
    std::int64_t vadConsecutiveLowChunks_ = 0;
    std::int64_t rescueFrameCursor_ = 0;
    bool rescueSpanOpen_ = false;
    std::int64_t rescueSpanStartFrame_ = 0;
    std::int64_t rescueSpanLastSpeechFrame_ = 0;
    std::int64_t rescueSpanSpeechWindows_ = 0;
    std::int64_t rescueSpanPreRollFrames_ = 0;
    std::int64_t rescueSilentWindowRun_ = 0;
    std::vector<float> rescueSpanAudio_;
    bool rescueSpanOverflowed_ = false;
    std::vector<float> rescuePreRollTail_;
    bool inBlankRescue_ = false;
    std::int64_t detectedBlankSpanCount_ = 0;
    std::int64_t blankRescueCount_ = 0;
    // Each odd model answer is reported once per session.
    bool projectionShapeWarned_ = false;
    std::shared_ptr<ChunkDecoder> chunkDecoder_;
    bool batchedLogitsWarned_ = false;
    std::shared_ptr<platform::MLMultiArray> hState_;
    std::shared_ptr<platform::MLMultiArray> cState_;
    std::int32_t lastToken_;
    std::int32_t currentPromptId_;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    platform::MLModelConfiguration mlConfiguration_;
};

}  // namespace sonarith
