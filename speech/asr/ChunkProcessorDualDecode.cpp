// Dual-decode arbitration: three candidate window layouts are compared on the
// first windows of a recording, and the rest is decoded in the best one.

#include <algorithm>
#include <cstdlib>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/core/ASRError.hpp"

namespace sonarith {

namespace {

constexpr std::int64_t dualDecodeFrame = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t kChunkSamples = 239360;
constexpr std::int64_t kMaximumWarmupSamples = 8960;
constexpr std::size_t kMaximumProbes = 3;

void dualDecodeCheckCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw tolvane::CancellationError();
}

using TokenLists = std::vector<std::vector<ChunkToken>>;

struct LayoutTotals {
    int count = 0;
    float confidenceSum = 0;
};

LayoutTotals totalsOf(const TokenLists& probes) {
    LayoutTotals totals;
    for (const auto& tokens : probes) {
        for (const ChunkToken& token : tokens) totals.confidenceSum += token.confidence;
        totals.count += static_cast<int>(tokens.size());
    }
    return totals;
}

}  // namespace

ChunkProcessor::DualDecodeStatistics ChunkProcessor::dualDecodeStatistics(const TokenLists& probesA,
                                                                          const TokenLists& probesB,
                                                                          const TokenLists& probesC) const {
    const LayoutTotals a = totalsOf(probesA);
    const LayoutTotals b = totalsOf(probesB);
    const LayoutTotals c = totalsOf(probesC);
    DualDecodeStatistics statistics;
    statistics.countA = a.count;
    statistics.countB = b.count;
    statistics.countC = c.count;
    if (b.count >= 1) statistics.meanB = b.confidenceSum / static_cast<float>(b.count);
    if (c.count >= 1) statistics.meanC = c.confidenceSum / static_cast<float>(c.count);
    if (a.count < 1) return statistics;

    statistics.meanA = a.confidenceSum / static_cast<float>(a.count);
    statistics.ratioB = static_cast<float>(b.count) / static_cast<float>(a.count);
    statistics.ratioC = static_cast<float>(c.count) / static_cast<float>(a.count);
    const int tolerance = static_cast<int>(overlapSeconds / ASRConstants::secondsPerEncoderFrame) / 2;
    int matched = 0;
    for (std::size_t v = 0; v < probesA.size(); ++v) {
        static const std::vector<ChunkToken> none;
        const auto& candidates = v < probesC.size() ? probesC[v] : none;
        for (const ChunkToken& token : probesA[v]) {
            const bool found = std::any_of(candidates.begin(), candidates.end(), [&](const ChunkToken& other) {
                return other.token == token.token && std::abs(other.timestamp - token.timestamp) <= tolerance;
            });
            if (found) ++matched;
        }
    }
    statistics.agree = static_cast<float>(matched) / static_cast<float>(a.count);
    return statistics;
}

char ChunkProcessor::dualDecodeDecision(const DualDecodeStatistics& s) {
    if (s.countA < 1) return 'A';
    if (s.ratioC >= 1.15f && s.agree >= 0.75f && s.meanC >= s.meanA - 0.03f && s.meanC <= s.meanA + 0.03f) return 'C';
    if (s.ratioB < 0.6f) return 'A';
    if (s.ratioB <= 0.9f && s.meanA + 0.001f < s.meanB) return 'B';
    return 'A';
}

std::string ChunkProcessor::dualDecodeProbeLine(const DualDecodeStatistics& s, char decision) {
    using tolvane::numberText;
    return "[dual-decode probe] A=(n=" + numberText(s.countA) + ", conf=" + numberText(s.meanA) +
           ") B=(n=" + numberText(s.countB) + ", conf=" + numberText(s.meanB) + ") C=(n=" + numberText(s.countC) +
           ", conf=" + numberText(s.meanC) + ") B/A=" + numberText(s.ratioB) + " C/A=" + numberText(s.ratioC) +
           " C-agree=" + numberText(s.agree) + " -> " + std::string(1, decision);
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager,
                                                           const std::vector<AsrManager*>& workers,
                                                           int decoderLayers,
                                                           std::chrono::steady_clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language,
                                                           const std::stop_token& stop) const {
    const std::int64_t stride = strideSamples(kChunkSamples);
    const std::int64_t speechEnd = speechEndSamples();
    const std::vector<ChunkStartDecision> a = silenceAlignedChunkStarts(kChunkSamples, stride, false);
    const std::vector<ChunkStartDecision> b = silenceAlignedChunkStarts(kChunkSamples, stride, true);
    const std::vector<ChunkStartDecision> c = regularChunkStarts(stride);
    AsrManager& worker = workers.empty() ? manager : *workers.front();

    // Every window of every layout: the model window from `start`, with a
    // warm-up prefix of `warmup` samples whose tokens are suppressed, and the
    // look-back and speech-end cut of the window that reaches the end.
    struct Decoded {
        std::vector<ChunkToken> tokens;
        std::int64_t start = 0;
        // No audio is left after this window: it is the last or empty.
        bool reachesEnd = false;
    };
    const auto decodeOneChunk = [&](std::int64_t start, std::int64_t warmup) {
        const ChunkLayout layout{kChunkSamples, stride, 0, warmup};
        const ChunkWindow window = chunkWindow(1, {start, warmup > 0}, layout, speechEnd);
        Decoded decoded{{}, start, window.isLastChunk || window.isEmpty()};
        if (window.isEmpty()) return decoded;
        WindowDecode decode;
        decode.samples = readSamples(window.readStart, window.readEnd);
        decode.paddedSamples = ASRConstants::maxModelSamples;
        decode.decoderLayers = decoderLayers;
        decode.isLastChunk = window.isLastChunk;
        decode.globalFrameOffset = window.globalFrameOffset;
        decode.emitTokensAfterGlobalFrame = window.emitTokensAfterGlobalFrame;
        decode.initialTimeIndexOverride = window.initialTimeIndexOverride;
        decode.language = language;
        auto tokens = decodeWindow(worker, std::move(decode), stop);
        if (!tokens) throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
        decoded.tokens = std::move(*tokens);
        return decoded;
    };
    const double windowsOfA = static_cast<double>(a.size());
    const auto report = [&](std::size_t done) {
        if (progressHandler) progressHandler(std::min(static_cast<double>(done) / windowsOfA, 1.0));
    };

    TokenLists results;
    results.reserve(a.size());
    Decoded last = decodeOneChunk(a.front().start, 0);
    results.push_back(last.tokens);
    report(1);

    // The probe: windows 1 to 3 in every layout; a window a layout shares
    // with A is decoded once.
    const std::size_t probeCount = a.size() > kMaximumProbes ? kMaximumProbes : a.size() - 1;
    std::vector<Decoded> probesA;
    std::vector<Decoded> probesB;
    std::vector<Decoded> probesC;
    if (probeCount > 0) dualDecodeCheckCancellation(stop);
    for (std::size_t v = 1; v <= probeCount; ++v) {
        const Decoded resultA = decodeOneChunk(a[v].start, 0);
        probesA.push_back(resultA);
        if (v < b.size()) {
            const std::int64_t start = b[v].start;
            if (b[v].useWarmupPrefix) {
                probesB.push_back(start == 0 && a[v].start == 0
                                      ? resultA
                                      : decodeOneChunk(start, std::min(start, kMaximumWarmupSamples)));
            } else {
                probesB.push_back(start == a[v].start ? resultA : decodeOneChunk(start, 0));
            }
        } else {
            probesB.push_back(resultA);
        }
        probesC.push_back(v < c.size() && c[v].start != a[v].start ? decodeOneChunk(c[v].start, 0) : resultA);
        if (v < probeCount) dualDecodeCheckCancellation(stop);
    }

    const auto tokensOf = [](const std::vector<Decoded>& probes) {
        TokenLists lists;
        for (const Decoded& probe : probes) lists.push_back(probe.tokens);
        return lists;
    };
    const DualDecodeStatistics statistics =
        dualDecodeStatistics(tokensOf(probesA), tokensOf(probesB), tokensOf(probesC));
    const char decision = dualDecodeDecision(statistics);
    logger.debug(dualDecodeProbeLine(statistics, decision));

    const std::vector<Decoded>& chosenProbes = decision == 'C' ? probesC : decision == 'B' ? probesB : probesA;
    for (const Decoded& probe : chosenProbes) results.push_back(probe.tokens);
    if (!chosenProbes.empty()) last = chosenProbes.back();
    if (probeCount > 0) report(probeCount + 1);
    const std::vector<ChunkStartDecision>& chosen = decision == 'C' ? c : decision == 'B' ? b : a;
    for (std::size_t q = probeCount + 1; q < chosen.size(); ++q) {
        dualDecodeCheckCancellation(stop);
        const std::int64_t warmup =
            decision == 'B' && chosen[q].useWarmupPrefix ? std::min(chosen[q].start, kMaximumWarmupSamples) : 0;
        last = decodeOneChunk(chosen[q].start, warmup);
        results.push_back(last.tokens);
        report(q + 1);
    }
    // Silence-aligned starts may leave the last window short of the end of
    // the recording: further windows follow on the stride until one reaches it.
    while (!last.reachesEnd && last.start + stride < totalSamples) {
        dualDecodeCheckCancellation(stop);
        last = decodeOneChunk(last.start + stride, 0);
        results.push_back(last.tokens);
    }

    std::vector<ChunkToken> stream;
    if (results.size() == 1) {
        stream = results.front();
    } else {
        const auto vocabulary = manager.vocabulary();
        const SpliceSafeTokenIds safeIds = spliceSafeTokenIds(*vocabulary);
        const CaseVariantIds caseIds = caseVariantCanonicalIds(*vocabulary);
        stream = results.front();
        for (std::size_t i = 1; i < results.size(); ++i) stream = mergeChunks(stream, results[i], safeIds, caseIds);
    }
    std::stable_sort(stream.begin(), stream.end(),
                     [](const ChunkToken& x, const ChunkToken& y) { return x.timestamp < y.timestamp; });
    if (results.size() > 1) stream = collapseSeamWordDuplicates(stream, *manager.vocabulary());
    return makeResult(manager, stream, startTime);
}

}  // namespace sonarith
