#include "speech/diarization/nemotron3/Nemotron3Diarizer.hpp"

#include "base/Elapsed.hpp"

#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/diarization/nemotron3/Nemotron3Error.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace sonarith {

namespace {

using Clock = std::chrono::steady_clock;

using tolvane::secondsSince;

// Context frames in encoder frames: the left to the nearest, the right to the
// next whole frame.
int leftEncoderFrames(int leftMel, int subsampling) { return (leftMel + subsampling / 2) / subsampling; }
int rightEncoderFrames(int rightMel, int subsampling) { return (rightMel + subsampling - 1) / subsampling; }

}  // namespace

Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding()),
      state_(config_),
      frontend_(config_) {}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_) {
        throw Nemotron3Error::invalidState("appendAudio called after finishStream; call reset() first");
    }
    frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() { return processChunks(false); }

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    streamFinished_ = true;
    return processChunks(true);
}

void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
}

Nemotron3Models::Output Nemotron3Diarizer::runModel(std::span<const float> features, int length) {
    return config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                              : models_.run(features, length, state_, config_);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processChunks(bool final) {
    std::vector<Nemotron3ChunkResult> results;
    while (auto chunk = frontend_.nextChunk(final)) {
        Nemotron3ChunkResult result;
        {
            const auto output = runModel(chunk->features, chunk->length);
            result = updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                                     output.highResPredictions,
                                     leftEncoderFrames(chunk->leftOffset, config_.subsamplingFactor),
                                     rightEncoderFrames(chunk->rightOffset, config_.subsamplingFactor));
        }
        if (final) {
            // One output frame per mel frame over the whole stream.
            const auto remaining =
                std::max<std::int64_t>(frontend_.melFramesComputed() - streamedFrameCount_, 0);
            if (result.frameCount > remaining) {
                result.frameCount = int(remaining);
                result.probabilities.resize(std::size_t(remaining) * std::size_t(result.numSpeakers));
            }
        }
        streamedFrameCount_ += result.frameCount;
        results.push_back(std::move(result));
    }
    return results;
}

Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, int chunkMelLength,
                                             int leftOffsetMel, int rightOffsetMel) {
    const auto output = runModel(chunkFeatures, chunkMelLength);
    return updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                           output.highResPredictions, leftEncoderFrames(leftOffsetMel, config_.subsamplingFactor),
                           rightEncoderFrames(rightOffsetMel, config_.subsamplingFactor));
}

Nemotron3Diarizer::CompleteResult Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                                                     const std::optional<std::vector<bool>>& speechMask) {
    reset();
    PipelineProfile profile;
    const auto start = Clock::now();

    AudioMelSpectrogram calculator({.sampleRate = config_.sampleRate,
                                    .nMels = config_.melFeatures,
                                    .preemph = Nemotron3StreamingFrontend::preemph});
    auto mel = calculator.computeFlatTransposed(samples);
    profile.melSeconds = secondsSince(start);

    const int melLength = mel.melLength;
    const int numFrames = mel.numFrames;
    Nemotron3FeatureLoader loader(config_, std::move(mel.mel), melLength, numFrames);
    const int sub = config_.subsamplingFactor;
    const int coreMel = config_.chunkLen * sub;
    const std::size_t rowWidth = std::size_t(config_.upsampleFactor) * std::size_t(config_.numSpeakers);
    std::vector<float> probabilities;
    int coreStart = 0;
    for (;;) {
        const auto sliceStart = Clock::now();
        auto chunk = loader.next();
        profile.chunkSliceSeconds += secondsSince(sliceStart);
        if (!chunk) break;
        const int coreEnd = std::min(melLength, coreStart + coreMel);
        const int lc = leftEncoderFrames(chunk->leftOffset, sub);
        const int rc = rightEncoderFrames(chunk->rightOffset, sub);

        if (speechMask) {
            const auto& mask = *speechMask;
            bool speech = false;
            for (int i = coreStart; i < coreEnd && std::size_t(i) < mask.size() && !speech; ++i) speech = mask[i];
            if (!speech) {
                const int capacity = config_.chunkEncFrames() - lc - rc;
                const int v = std::min(capacity, std::max((chunk->length + sub - 1) / sub - lc, 0));
                probabilities.insert(probabilities.end(), std::size_t(std::max(v, 0)) * rowWidth, 0.0f);
                ++profile.skippedChunks;
                coreStart = coreEnd;
                continue;
            }
        }
        coreStart = coreEnd;

        const auto inferenceStart = Clock::now();
        const auto output = runModel(chunk->features, chunk->length);
        profile.inferenceSeconds += secondsSince(inferenceStart);
        profile.inputPrepSeconds += output.inputPrepSeconds;
        profile.predictSeconds += output.predictSeconds;
        profile.readbackSeconds += output.readbackSeconds;

        const auto updateStart = Clock::now();
        const auto result = updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                                            output.highResPredictions, lc, rc);
        profile.stateUpdateSeconds += secondsSince(updateStart);

        const auto appendStart = Clock::now();
        probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
        profile.outputAppendSeconds += secondsSince(appendStart);
        ++profile.chunkCount;
    }
    profile.totalSeconds = secondsSince(start);
    lastProfile_ = profile;

    CompleteResult complete;
    const std::size_t speakers = std::size_t(config_.numSpeakers);
    complete.frameCount = int(std::min<std::size_t>(probabilities.size() / speakers, std::size_t(std::max(numFrames, 0))));
    probabilities.resize(std::size_t(complete.frameCount) * speakers);
    complete.probabilities = std::move(probabilities);
    return complete;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, int frameCount,
                                                          int numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    if (frameCount <= 0 || numSpeakers <= 0) return {};
    frameCount = int(std::min<std::size_t>(std::size_t(frameCount), probabilities.size() / std::size_t(numSpeakers)));
    std::vector<Nemotron3Segment> found;
    const auto value = [&](int frame, int speaker) {
        return probabilities[std::size_t(frame) * std::size_t(numSpeakers) + std::size_t(speaker)];
    };
    for (int speaker = 0; speaker < numSpeakers; ++speaker) {
        int frame = 0;
        while (frame < frameCount) {
            if (!(value(frame, speaker) > threshold)) {
                ++frame;
                continue;
            }
            const int start = frame;
            while (frame < frameCount && value(frame, speaker) > threshold) ++frame;
            const int length = frame - start;
            if (minDurationSeconds <= frameSeconds * float(length)) {
                found.push_back({speaker, frameSeconds * float(start), frameSeconds * float(frame)});
            }
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return found;
}

}  // namespace sonarith
