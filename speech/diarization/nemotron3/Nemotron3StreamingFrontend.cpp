#include "speech/diarization/nemotron3/Nemotron3StreamingFrontend.hpp"

#include "platform/dsp/Vector.hpp"

#include <algorithm>
#include <utility>

namespace sonarith {

namespace {

constexpr std::int64_t hop = 160;
constexpr std::int64_t fftSize = 512;
constexpr std::int64_t window = 400;
constexpr std::int64_t halfFFT = fftSize / 2;

}  // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config)
    : config_(std::move(config)),
      mel_({.nFFT = int(fftSize), .hopLength = int(hop), .winLength = int(window), .preemph = 0.0f}) {}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += std::int64_t(samples.size());
}

std::size_t Nemotron3StreamingFrontend::cachedMelFrames() const {
    return melCache_.size() / std::size_t(config_.melFeatures);
}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = 0;
    samplesReceived_ = 0;
    melCacheStart_ = 0;
    melFramesComputed_ = 0;
    nextCoreMel_ = 0;
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t c = samplesReceived_;
    const std::int64_t f = melFramesComputed_;
    std::int64_t e = 0;
    if (final) {
        if (c >= 1) e = (c + fftSize - window) / hop + 1;
    } else if (c >= halfFFT) {
        e = (c - halfFFT) / hop + 1;
    }
    if (f >= e) return;

    const std::int64_t spanStart = f * hop - halfFFT;
    const std::int64_t spanEnd = (e - 1) * hop + halfFFT;
    std::vector<float> span(std::size_t(spanEnd - spanStart), 0.0f);
    std::int64_t from = std::max<std::int64_t>(spanStart, 0);
    const std::int64_t to = std::min(spanEnd, c);
    if (from < to) {
        // Stream sample t sits at audio_[t - audioStart_].
        const auto at = [this](std::int64_t t) { return audio_.data() + (t - audioStart_); };
        if (from == 0) {
            span[std::size_t(-spanStart)] = *at(0);
            from = 1;
        }
        // Same expression as the calculator's own pre-emphasis:
        // x[t] = x[t - 1] * (-0.97) + x[t].
        if (from < to) {
            platform::dsp::scaledAdd(at(from - 1), -preemph, at(from), span.data() + (from - spanStart),
                                     std::size_t(to - from));
        }
    }
    const auto frames = mel_.computeFlatTransposed(span, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                   int(e - f));
    melCache_.insert(melCache_.end(), frames.mel.begin(),
                     frames.mel.begin() + std::ptrdiff_t((e - f) * config_.melFeatures));
    melFramesComputed_ = e;

    // Keep one sample before the next frame's span for its pre-emphasis.
    const std::int64_t keepFrom = std::min(std::max<std::int64_t>(e * hop - halfFFT - 1, 0), c);
    if (keepFrom > audioStart_) {
        audio_.erase(audio_.begin(), audio_.begin() + std::ptrdiff_t(keepFrom - audioStart_));
        audioStart_ = keepFrom;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    computeMel(final);
    const std::int64_t core = std::int64_t(config_.chunkLen) * config_.subsamplingFactor;
    const std::int64_t leftMel = std::int64_t(config_.chunkLeftContext) * config_.subsamplingFactor;
    const std::int64_t rightMel = std::int64_t(config_.chunkRightContext) * config_.subsamplingFactor;
    const std::int64_t n = nextCoreMel_;
    const std::int64_t m = melFramesComputed_;
    if (final ? n >= m : m < n + core + rightMel) return std::nullopt;

    const std::int64_t coreEnd = std::min(n + core, m);
    const std::int64_t right = std::min(m - coreEnd, rightMel);
    const std::int64_t left = std::min(n, leftMel);
    const std::int64_t start = n - left;
    const std::int64_t length = coreEnd + right - start;
    const std::size_t width = std::size_t(config_.melFeatures);

    Nemotron3Chunk chunk;
    chunk.features.assign(std::size_t(config_.chunkMelFrames()) * width, 0.0f);
    const std::int64_t copied = std::min<std::int64_t>(length, config_.chunkMelFrames());
    std::copy_n(melCache_.begin() + std::ptrdiff_t(std::size_t(start - melCacheStart_) * width),
                std::size_t(copied) * width, chunk.features.begin());
    chunk.length = int(length);
    chunk.leftOffset = int(left);
    chunk.rightOffset = int(right);

    nextCoreMel_ = coreEnd;
    const std::int64_t dropBefore = coreEnd - leftMel;
    if (dropBefore > melCacheStart_) {
        melCache_.erase(melCache_.begin(),
                        melCache_.begin() + std::ptrdiff_t(std::size_t(dropBefore - melCacheStart_) * width));
        melCacheStart_ = dropBefore;
    }
    return chunk;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               int featLength, int featSeqLength)
    : lcMel_(config.chunkLeftContext * config.subsamplingFactor),
      rcMel_(config.chunkRightContext * config.subsamplingFactor),
      coreMel_(config.chunkLen * config.subsamplingFactor),
      melFeatures_(config.melFeatures),
      capacityMel_(config.chunkMelFrames()),
      featSeq_(std::move(featSeq)),
      featLength_(featLength),
      featSeqLength_(featSeqLength) {}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
    const int a = startFeat_;
    if (a >= featLength_) return std::nullopt;
    const int end = std::min(a + coreMel_, featLength_);
    const int left = std::min(lcMel_, a);
    const int start = a - left;
    const int right = std::min(featLength_ - end, rcMel_);
    const int stop = end + right;

    const std::size_t width = std::size_t(melFeatures_);
    Nemotron3Chunk chunk;
    chunk.features.assign(std::size_t(capacityMel_) * width, 0.0f);
    const std::int64_t held = std::int64_t(featSeq_.size() / width);
    const std::int64_t copyEnd = std::min<std::int64_t>({stop, held, std::int64_t(start) + capacityMel_});
    if (copyEnd > start) {
        std::copy_n(featSeq_.begin() + std::ptrdiff_t(std::size_t(start) * width),
                    std::size_t(copyEnd - start) * width, chunk.features.begin());
    }
    startFeat_ = end;
    chunk.length = std::max(std::min(stop - start, featSeqLength_ - start), 0);
    chunk.leftOffset = left;
    chunk.rightOffset = right;
    return chunk;
}

}  // namespace sonarith
