// The chunked run: windows decoded in parallel on a pool of recognizer
// instances that share the loaded models, then merged into one transcript.

#include "speech/asr/ChunkProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "base/Channel.hpp"
#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "base/Task.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/core/ASRError.hpp"

namespace sonarith {

namespace {

constexpr std::int64_t kFrame = ASRConstants::samplesPerEncoderFrame;

void chunkCheckCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw tolvane::CancellationError();
}

int frameOf(std::int64_t sample) { return static_cast<int>(sample / kFrame); }

// The caller's manager first, then clones over its models; none when it has
// no models to share.
struct WorkerPool {
    std::vector<std::unique_ptr<AsrManager>> clones;
    std::vector<AsrManager*> workers;
};

std::optional<WorkerPool> makeWorkerPool(AsrManager& manager, int count, const AppLogger& logger) {
    if (count < 1) return std::nullopt;
    WorkerPool pool;
    pool.workers.push_back(&manager);
    if (count == 1) return pool;
    while (static_cast<int>(pool.workers.size()) < count) {
        auto clone = manager.makeWorkerClone();
        if (!clone) return std::nullopt;
        pool.workers.push_back(clone.get());
        pool.clones.push_back(std::move(clone));
    }
    logger.debug("ChunkProcessor using worker pool of size " + tolvane::numberText(count));
    return pool;
}

}  // namespace

// ---------------------------------------------------------------- Windows

ChunkProcessor::ChunkWindow ChunkProcessor::chunkWindow(int index, ChunkStartDecision decision,
                                                        const ChunkLayout& layout,
                                                        std::optional<std::int64_t> speechEnd) const {
    const std::int64_t s = decision.start;
    const std::int64_t chunk = layout.chunkSamples;
    std::int64_t prefix = index > 0 && decision.useWarmupPrefix ? std::min(s, layout.warmupPrefixSamples) : 0;
    bool reachesSpeechEnd = false;
    if (speechEnd) {
        // The window that reaches the end reads back over audio earlier
        // windows decoded, so that it fills the model window. It still covers
        // all the speech left, so it is the last window even when this makes
        // it end before the recording does.
        const std::int64_t tentativeEnd = s + std::max(chunk - prefix, kFrame);
        const std::int64_t speechLeft = std::min(totalSamples, *speechEnd) - s;
        if (s >= 1 && tentativeEnd >= totalSamples && speechLeft >= 1) {
            const std::int64_t room = (chunk - speechLeft) / kFrame * kFrame;
            if (room >= 1) prefix = std::max(prefix, std::min(room, s / kFrame * kFrame));
            reachesSpeechEnd = true;
        }
    }
    ChunkWindow window;
    window.start = s;
    window.windowEnd = s + std::max(chunk - prefix, kFrame);
    window.isLastChunk = window.windowEnd >= totalSamples || reachesSpeechEnd;
    window.readEnd = std::min(window.windowEnd, totalSamples);
    if (speechEnd && window.isLastChunk) window.readEnd = std::min(window.readEnd, *speechEnd);
    window.contextSamples = prefix < 1 && index > 0 ? layout.melContextSamples : 0;
    window.readStart = s - std::max(prefix, window.contextSamples);
    // Timestamps count from the first sample read: the decoder skips the
    // context frame, so the window's own region starts at frame s / 1,280.
    window.globalFrameOffset = frameOf(window.readStart);
    if (prefix >= 1) {
        window.emitTokensAfterGlobalFrame = frameOf(s);
        window.initialTimeIndexOverride = 0;
    }
    return window;
}

std::optional<std::vector<ChunkToken>> ChunkProcessor::decodeWindow(AsrManager& worker, WindowDecode decode,
                                                                     const std::stop_token& stop) {
    // The throwing constructor: an allocation failure fails this window.
    TdtDecoderState state(decode.decoderLayers);
    const auto count = static_cast<std::int64_t>(decode.samples.size());
    if (count == 0) return std::vector<ChunkToken>{};
    if (count < decode.paddedSamples) decode.samples.resize(static_cast<std::size_t>(decode.paddedSamples), 0.0f);

    AsrManager::InferenceRequest request;
    request.samples = std::move(decode.samples);
    request.originalLength = count;
    // Every frame read, the context frame included, is real audio.
    request.actualAudioFrames = static_cast<int>(std::ceil(static_cast<double>(count) / static_cast<double>(kFrame)));
    request.contextFrameAdjustment = decode.contextFrames;
    request.isLastChunk = decode.isLastChunk;
    request.globalFrameOffset = decode.globalFrameOffset;
    request.language = decode.language;
    request.emitTokensAfterGlobalFrame = decode.emitTokensAfterGlobalFrame;
    request.initialTimeIndexOverride = decode.initialTimeIndexOverride;
    const AsrManager::InferenceResult inference = worker.executeMLInferenceWithTimings(request, state, stop);

    const TdtHypothesis& hypothesis = inference.hypothesis;
    std::vector<ChunkToken> tokens;
    if (hypothesis.ySequence.empty() || inference.encoderSequenceLength == 0) return tokens;
    const std::size_t n = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != n || hypothesis.tokenConfidences.size() != n) return std::nullopt;
    const bool hasDurations = hypothesis.tokenDurations.size() == n;
    tokens.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                          hasDurations ? hypothesis.tokenDurations[i] : 0});
    }
    return tokens;
}

// ---------------------------------------------------------------- Scheduling

std::vector<std::vector<ChunkToken>> ChunkProcessor::decodeWindows(
    const std::vector<AsrManager*>& workers, const ChunkLayout& layout, const std::vector<ChunkStartDecision>& starts,
    std::optional<std::int64_t> speechEnd, int decoderLayers, const ProgressHandler& progressHandler,
    std::optional<Language> language, const std::stop_token& stop) const {
    struct TaskResult {
        int index = 0;
        std::vector<ChunkToken> tokens;
        int workerIndex = 0;
    };
    // The run state, touched by this loop alone. Each window task reports its
    // index on `finished` when it ends; its outcome is then read from its task.
    tolvane::Channel<int> finished;
    std::map<int, tolvane::Task<TaskResult>> running;
    std::deque<int> freeWorkers;
    for (int w = 0; w < static_cast<int>(workers.size()); ++w) freeWorkers.push_back(w);
    std::vector<std::optional<std::vector<ChunkToken>>> results;

    const auto collectNextResult = [&] {
        if (running.empty()) return;
        const int index = finished.next(stop).value();
        auto task = running.extract(index);
        TaskResult result = task.mapped().wait();
        results[static_cast<std::size_t>(result.index)] = std::move(result.tokens);
        freeWorkers.push_back(result.workerIndex);
    };

    try {
        ChunkStartDecision current = starts.front();
        int index = 0;
        while (current.start < totalSamples) {
            chunkCheckCancellation(stop);
            const ChunkWindow window = chunkWindow(index, current, layout, speechEnd);
            if (window.isEmpty()) break;
            std::vector<float> samples = readSamples(window.readStart, window.readEnd);

            if (freeWorkers.empty()) collectNextResult();
            if (freeWorkers.empty()) freeWorkers.push_back(0);
            const int workerIndex = freeWorkers.front();
            freeWorkers.pop_front();
            results.emplace_back();
            WindowDecode decode{std::move(samples),
                                ASRConstants::maxModelSamples,
                                decoderLayers,
                                static_cast<int>(window.contextSamples / kFrame),
                                window.isLastChunk,
                                window.globalFrameOffset,
                                window.emitTokensAfterGlobalFrame,
                                window.initialTimeIndexOverride,
                                language};
            running.emplace(index, tolvane::Task<TaskResult>([worker = workers[static_cast<std::size_t>(workerIndex)],
                                                              decode = std::move(decode), sender = finished.sender(),
                                                              index, workerIndex](std::stop_token taskStop) mutable {
                                // Reported on every way out, after the outcome is settled or about to be.
                                struct ReportEnd {
                                    tolvane::Channel<int>::Sender& sender;
                                    int index;
                                    ~ReportEnd() { sender.send(int(index)); }
                                } reportEnd{sender, index};
                                auto tokens = decodeWindow(*worker, std::move(decode), taskStop);
                                if (!tokens) {
                                    throw ASRError::processingFailed(
                                        "Token, timestamp, and confidence arrays are misaligned");
                                }
                                return TaskResult{index, std::move(*tokens), workerIndex};
                            }));
            ++index;

            if (progressHandler && !window.isLastChunk) {
                progressHandler(std::clamp(static_cast<double>(window.windowEnd) / static_cast<double>(totalSamples),
                                           0.0, 1.0));
            }
            if (window.isLastChunk) break;
            current = static_cast<std::size_t>(index) < starts.size()
                          ? starts[static_cast<std::size_t>(index)]
                          : ChunkStartDecision{current.start + layout.strideSamples, false};
            if (freeWorkers.empty() && !running.empty()) collectNextResult();
        }
        while (!running.empty()) {
            chunkCheckCancellation(stop);
            collectNextResult();
        }
    } catch (...) {
        // No partial transcript: every outstanding window is asked to stop
        // and awaited before the error goes on.
        for (auto& [index, task] : running) task.cancel();
        if (!running.empty()) {
            logger.debug("ChunkProcessor stopping " + tolvane::numberText(running.size()) +
                         " windows in flight");
        }
        running.clear();
        throw;
    }

    std::vector<std::vector<ChunkToken>> chunks;
    for (auto& result : results) {
        if (result) chunks.push_back(std::move(*result));
    }
    return chunks;
}

// ---------------------------------------------------------------- The run

ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop) const {
    const int count = std::max(1, manager.parallelChunkConcurrency());
    std::optional<WorkerPool> pool = makeWorkerPool(manager, count, logger);
    if (!pool) pool = WorkerPool{{}, {&manager}};

    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const bool melContext = manager.melChunkContext();
    const int layers = version ? decoderLayers(*version) : 2;
    const bool v3Family = version && isV3Family(*version);

    if (manager.dualDecodeArbitration() && !melContext && v3Family) {
        return processWithDualDecodeArbitration(manager, pool->workers, layers, startTime, progressHandler, language,
                                                stop);
    }

    const ChunkLayout layout = chunkLayout(melContext, version);
    const std::vector<ChunkStartDecision> starts =
        v3Family && !melContext
            ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, layout.warmupPrefixSamples > 0)
            : regularChunkStarts(layout.strideSamples);
    std::optional<std::int64_t> speechEnd;
    if (v3Family || version == AsrModelVersion::tdtJa) speechEnd = speechEndSamples();

    const std::vector<std::vector<ChunkToken>> chunks =
        decodeWindows(pool->workers, layout, starts, speechEnd, layers, progressHandler, language, stop);

    std::vector<ChunkToken> merged;
    if (chunks.size() == 1) {
        merged = enforceMonotonicTimestamps(chunks.front());
    } else if (chunks.size() > 1) {
        const auto vocabulary = manager.vocabulary();
        const SpliceSafeTokenIds safeIds = spliceSafeTokenIds(*vocabulary);
        const CaseVariantIds caseIds = caseVariantCanonicalIds(*vocabulary);
        merged = chunks.front();
        for (std::size_t i = 1; i < chunks.size(); ++i) merged = mergeChunks(merged, chunks[i], safeIds, caseIds);
        merged = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), *vocabulary);
        if (merged.size() >= 2 && manager.seamGapRepair()) {
            SeamGapRepairRequest repair;
            repair.decoderLayers = layers;
            repair.maxModelSamples = ASRConstants::maxModelSamples;
            repair.minGapSeconds = manager.seamGapRepairMinGapSeconds();
            repair.speechRmsThreshold = adaptiveSpeechRmsThreshold();
            repair.spliceSafeTokenIds = safeIds;
            repair.vocabulary = vocabulary;
            repair.language = language;
            merged = repairSeamGaps(std::move(merged), *pool->workers.front(), repair, stop);
        }
    }
    return makeResult(manager, merged, startTime);
}

ASRResult ChunkProcessor::makeResult(const AsrManager& manager, const std::vector<ChunkToken>& tokens,
                                     std::chrono::steady_clock::time_point startTime) const {
    std::vector<int> ids;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    std::vector<int> durations;
    for (const ChunkToken& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    ASRResult result;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    result.confidence =
        manager.calculateConfidence(static_cast<int>(ids.size()), platform::isBlank(result.text), confidences);
    result.duration = static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate);
    return result;
}

}  // namespace sonarith
