#pragma once
// Decoding of a recording longer than one model window (240,000 samples) or
// read from a disk-backed sample source: the recognizer manager hands such
// audio to a chunk processor, which plans overlapping windows, decodes them
// and joins their token streams into one.
//
// Units: samples at 16 kHz; one encoder frame is 1,280 samples (80 ms);
// token timestamps are encoder frames counted from the start of the
// recording. Every measurement reads only the range it needs from the sample
// source, so a memory-mapped recording is never held whole.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/asr/Language.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/core/AppLogger.hpp"

namespace sonarith {

class AsrManager;

// One decoded token as windows, merging and seam repair hand it on.
struct ChunkToken {
    int token = 0;
    // Encoder frame from the start of the recording.
    int timestamp = 0;
    float confidence = 0;
    // Frames the decoder advanced for the token.
    int duration = 0;
    bool operator==(const ChunkToken&) const = default;
};

struct ChunkProcessor {
    // Receives fractions of the run from 0 to 1, on the thread that runs it.
    using ProgressHandler = std::function<void(double)>;
    using SpliceSafeTokenIds = std::optional<std::unordered_set<int>>;
    using CaseVariantIds = std::optional<std::unordered_map<int, int>>;

    // Where a window's own region begins, and whether it may be given a
    // warm-up prefix of earlier audio.
    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool operator==(const ChunkStartDecision&) const = default;
    };

    struct ChunkLayout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        // Left context of every window after the first, for the mel front end.
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;
        bool operator==(const ChunkLayout&) const = default;
    };

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    // Overlap of neighbouring windows.
    double overlapSeconds = 2.0;
    // Samples of mel context before each window after the first.
    int melContextSamples = 1280;
    // Encoder frames of a warm-up prefix whose tokens are not emitted.
    int noMelWarmupPrefixFrames = 0;

    // One window of the chunked run: the samples it reads and how its decode
    // places and filters the tokens.
    struct ChunkWindow {
        // Where the window's own region begins.
        std::int64_t start = 0;
        std::int64_t readStart = 0;
        std::int64_t readEnd = 0;
        // Where the window ends when the recording does not end first.
        std::int64_t windowEnd = 0;
        // `windowEnd` reaches the end of the recording; scheduling ends here.
        bool isLastChunk = false;
        // Mel context read before `start`; the decoder skips its frame.
        std::int64_t contextSamples = 0;
        // Global frame of the first sample read.
        int globalFrameOffset = 0;
        // Set when a look-back or warm-up prefix is read before `start`: its
        // tokens are suppressed and decoding starts at the first frame read.
        std::optional<int> emitTokensAfterGlobalFrame{};
        std::optional<int> initialTimeIndexOverride{};

        // Nothing left to decode: the window starts at or after the end of
        // what it may read. Scheduling ends there.
        [[nodiscard]] bool isEmpty() const { return start >= readEnd; }
        bool operator==(const ChunkWindow&) const = default;
    };

    // Decodes the whole source with `manager` and `parallelChunkConcurrency`
    // workers over its models, merges the windows' tokens and repairs their
    // seams. Progress is the share of the recording covered by the windows
    // scheduled so far, below 1. The first failure of a window, a read or a
    // stop request cancels the outstanding windows, waits for them and ends
    // the run with that error; no partial transcript is returned.
    [[nodiscard]] ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                    const ProgressHandler& progressHandler, std::optional<Language> language,
                                    std::stop_token stop = {}) const;

    // Window `index` starting at `start`. With a speech end, the window that
    // would reach the end of the recording looks back over earlier audio to
    // fill the model window with the speech left and two frames after it;
    // the last window is cut there. A window that ends before the recording
    // is not the last one, look-back or not: the windows after it still run.
    [[nodiscard]] ChunkWindow chunkWindow(int index, ChunkStartDecision start, const ChunkLayout& layout,
                                          std::optional<std::int64_t> speechEnd) const;

    // ---- Layout and starts. Reads of the sample source pass their errors on.

    // Window 240,000 − 160 − context samples in whole frames, the stride that
    // leaves `overlapSeconds` of overlap, the context when mel-context mode
    // is on, and a warm-up prefix only for the v3 family without mel context.
    [[nodiscard]] ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    // 0 and every multiple of the stride below `totalSamples`, none with a warm-up prefix.
    [[nodiscard]] std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    // Each start on the quietest frame boundary near its stride position,
    // overlapping the previous window by at least 7,680 samples.
    [[nodiscard]] std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                            std::int64_t strideSamples,
                                                                            bool canUseWarmupPrefix) const;
    // The end of the last 1,280-sample block, counted back from the end of
    // the recording, with a level of at least 0.0005; `totalSamples` when
    // there is none.
    [[nodiscard]] std::int64_t speechEndSamples() const;

    // ---- Joining the token streams of neighbouring windows

    // The two streams as one: aligned on their agreeing tokens in the shared
    // stretch and spliced at word boundaries, or cut at the middle of the
    // shared stretch when nothing agrees.
    [[nodiscard]] std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left,
                                                      const std::vector<ChunkToken>& right,
                                                      const SpliceSafeTokenIds& spliceSafeTokenIds,
                                                      const CaseVariantIds& caseVariantIds) const;
    // Each timestamp raised to at least the one before it.
    [[nodiscard]] static std::vector<ChunkToken> enforceMonotonicTimestamps(std::vector<ChunkToken> tokens);
    // Drops one of two neighbouring words that differ only in letter case and
    // start within the overlap of each other: the capitalised one.
    [[nodiscard]] std::vector<ChunkToken> collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens,
                                                                     const TokenVocabulary& vocabulary) const;
    // The ids at which a stream may be cut without splitting a word:
    // word-initial pieces and pieces of punctuation and symbols only. None
    // for an empty vocabulary.
    [[nodiscard]] static SpliceSafeTokenIds spliceSafeTokenIds(const TokenVocabulary& vocabulary);
    // Id to the canonical id of the pieces that differ only in letter case
    // (the lower-case one, else the smallest id). None when there are none.
    [[nodiscard]] static CaseVariantIds caseVariantCanonicalIds(const TokenVocabulary& vocabulary);

    // ---- Seam-gap repair

    // The level above which a 1,280-sample frame counts as speech: 0.3 × the
    // 75th percentile of the levels of the recording's whole frames that are
    // not digital silence, within [0.0005, 0.008]; 0.008 when every frame is
    // silent. Reads the whole recording frame by frame.
    [[nodiscard]] float adaptiveSpeechRmsThreshold() const;

    struct SeamGapRepairRequest {
        int decoderLayers = 2;
        // Every repair window is this long less 160 samples, in whole frames.
        std::int64_t maxModelSamples = 240000;
        // Shorter pauses between tokens are left alone.
        double minGapSeconds = 1.5;
        float speechRmsThreshold = 0.008f;
        SpliceSafeTokenIds spliceSafeTokenIds{};
        std::shared_ptr<const TokenVocabulary> vocabulary = std::make_shared<const TokenVocabulary>();
        std::optional<Language> language{};
    };

    // Words lost at window seams show as long pauses between neighbouring
    // tokens over loud audio (0.5 s of frames above the threshold). Each such
    // gap is decoded again once in a fresh window, laid from the gap's start
    // or else centred on it, and the tokens regained inside the gap that
    // join cleanly to the words on either side are inserted; up to 32 gaps
    // and 3 passes. Decode and read errors end the repair.
    [[nodiscard]] std::vector<ChunkToken> repairSeamGaps(std::vector<ChunkToken> tokens, AsrManager& manager,
                                                         const SeamGapRepairRequest& request,
                                                         const std::stop_token& stop = {}) const;

    // ---- Dual-decode arbitration

    // What the probe of the three candidate layouts found: A, silence-aligned
    // starts (the reference); B, silence-aligned starts that may take a
    // warm-up prefix; C, regular starts. Counts and mean confidences over the
    // probe windows (negative infinity without tokens), the count ratios to A
    // and the share of A's tokens that C found again (1 when A found none).
    struct DualDecodeStatistics {
        int countA = 0;
        int countB = 0;
        int countC = 0;
        float meanA = -std::numeric_limits<float>::infinity();
        float meanB = -std::numeric_limits<float>::infinity();
        float meanC = -std::numeric_limits<float>::infinity();
        float ratioB = 1;
        float ratioC = 1;
        float agree = 1;
        bool operator==(const DualDecodeStatistics&) const = default;
    };

    // For a v3-family model without mel context, when the configuration asks
    // for it: decodes the first window, probes the next three in all three
    // layouts, then decodes the rest in the layout chosen, one window at a
    // time on the first worker. Merged like the chunked run, without seam
    // repair. Progress counts windows of layout A.
    [[nodiscard]] ASRResult processWithDualDecodeArbitration(AsrManager& manager,
                                                             const std::vector<AsrManager*>& workers,
                                                             int decoderLayers,
                                                             std::chrono::steady_clock::time_point startTime,
                                                             const ProgressHandler& progressHandler,
                                                             std::optional<Language> language,
                                                             const std::stop_token& stop = {}) const;
    // The statistics of the probe windows' tokens, one list per window and
    // layout. A token of A is found again in C when C's list of the same
    // window holds the same id within half the overlap (12 frames).
    [[nodiscard]] DualDecodeStatistics dualDecodeStatistics(const std::vector<std::vector<ChunkToken>>& probesA,
                                                            const std::vector<std::vector<ChunkToken>>& probesB,
                                                            const std::vector<std::vector<ChunkToken>>& probesC) const;
    // 'C' for at least 15 % more tokens than A, three quarters of A's found
    // again and a mean confidence within 0.03 of A's; else 'A' below 60 % of
    // A's tokens; else 'B' up to 90 % of A's tokens and a mean confidence more
    // than 0.001 above A's; else 'A'.
    [[nodiscard]] static char dualDecodeDecision(const DualDecodeStatistics& statistics);
    // "[dual-decode probe] A=(n=…, conf=…) B=(…) C=(…) B/A=… C/A=… C-agree=… -> X".
    [[nodiscard]] static std::string dualDecodeProbeLine(const DualDecodeStatistics& statistics, char decision);

    // A non-empty piece of punctuation (P*) and symbol (S*) characters only.
    [[nodiscard]] static bool isPurePunctuation(std::string_view piece);

private:
    // One window to decode with a fresh decoder state.
    struct WindowDecode {
        // The samples read, before padding to `paddedSamples`.
        std::vector<float> samples;
        std::int64_t paddedSamples = 240000;
        int decoderLayers = 2;
        int contextFrames = 0;
        bool isLastChunk = false;
        int globalFrameOffset = 0;
        std::optional<int> emitTokensAfterGlobalFrame{};
        std::optional<int> initialTimeIndexOverride{};
        std::optional<Language> language{};
    };
    // The window's tokens; none when the decoder's token, timestamp and
    // confidence lists differ in length. A decoder state that cannot be
    // allocated fails the window.
    [[nodiscard]] static std::optional<std::vector<ChunkToken>> decodeWindow(AsrManager& worker,
                                                                             WindowDecode decode,
                                                                             const std::stop_token& stop);
    // The windows' token streams in window order, decoded on `workers`.
    [[nodiscard]] std::vector<std::vector<ChunkToken>> decodeWindows(
        const std::vector<AsrManager*>& workers, const ChunkLayout& layout,
        const std::vector<ChunkStartDecision>& starts, std::optional<std::int64_t> speechEnd, int decoderLayers,
        const ProgressHandler& progressHandler, std::optional<Language> language, const std::stop_token& stop) const;
    // Text, timings and confidence of the final token stream, built on `manager`.
    [[nodiscard]] ASRResult makeResult(const AsrManager& manager, const std::vector<ChunkToken>& tokens,
                                       std::chrono::steady_clock::time_point startTime) const;

    // Seconds of whole frames in [begin, end) whose level is above `threshold`.
    [[nodiscard]] double speechLikeSeconds(std::int64_t begin, std::int64_t end, float threshold) const;

    [[nodiscard]] std::int64_t strideSamples(std::int64_t chunkSamples) const;
    [[nodiscard]] bool shouldUseWarmupPrefix(std::int64_t start) const;
    [[nodiscard]] float boundaryEnergyScore(std::int64_t center, std::int64_t halfWindowSamples) const;
    // Mean square of the samples [begin, end); 0 for an empty range.
    [[nodiscard]] float meanSquare(std::int64_t begin, std::int64_t end) const;
    // The samples [begin, end) in a zero-filled buffer.
    [[nodiscard]] std::vector<float> readSamples(std::int64_t begin, std::int64_t end) const;
};

}  // namespace sonarith
