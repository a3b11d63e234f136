#include "speech/diarization/sortformer/SortformerMelStream.hpp"

#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/diarization/sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>
#include <cmath>

namespace sonarith {

SortformerMelStream::SortformerMelStream(const SortformerConfig& config)
    : config_(config), mel_(SortformerFeatureLoader::makeMelSpectrogram()) {
    reset();
}

SortformerMelStream::~SortformerMelStream() = default;

void SortformerMelStream::reset() {
    featureBuffer_.clear();  // the capacity stays
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    finished_ = false;
    samplesReceived_ = 0;
    audioBuffer_.assign(std::size_t(mel_->nFFT() / 2), 0.0F);
}

void SortformerMelStream::reserveChunkRoom() {
    const std::int64_t frames = std::int64_t(config_.chunkMelFrames()) + config_.coreFrames();
    featureBuffer_.reserve(std::size_t(std::max<std::int64_t>(frames, 0)) * std::size_t(config_.melFeatures));
}

bool SortformerMelStream::append(std::span<const float> samples, bool emitReadyFrames) {
    if (finished_) return false;
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    samplesReceived_ += std::int64_t(samples.size());
    if (emitReadyFrames) this->emitReadyFrames();
    return true;
}

void SortformerMelStream::emitReadyFrames() {
    const std::int64_t halfWindow = config_.melWindow / 2;
    const std::int64_t n = samplesReceived_;
    if (n < halfWindow) return;
    // Frame i is ready once its window, samples i x hop - 200 to i x hop + 199, has arrived.
    const std::int64_t ready = (n - halfWindow) / config_.melStride + 1;
    if (ready > melFramesEmitted_) emitFrames(ready - melFramesEmitted_);
}

void SortformerMelStream::emitFrames(std::int64_t count) {
    // The buffer starts at frame `melFramesEmitted_`'s FFT frame; the window
    // sits in its middle. Pre-emphasis continues from the sample before it.
    const auto frames = mel_->computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                    AudioMelSpectrogram::PaddingMode::prePadded, int(count));
    featureBuffer_.insert(featureBuffer_.end(), frames.mel.begin(),
                          frames.mel.begin() + std::ptrdiff_t(count * config_.melFeatures));
    const std::size_t consumed = std::min(std::size_t(count * config_.melStride), audioBuffer_.size());
    if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + std::ptrdiff_t(consumed));
    melFramesEmitted_ += count;
}

void SortformerMelStream::finish() {
    if (finished_) return;
    finished_ = true;
    const std::int64_t n = samplesReceived_;
    if (n <= 0) return;
    const std::int64_t total = (n + mel_->nFFT() - config_.melWindow) / config_.melStride + 1;
    const std::int64_t count = total - melFramesEmitted_;
    if (count <= 0) return;
    // A tail whose pre-emphasised samples are zero: x[i] = 0.97^(i+1) x last.
    const float last = audioBuffer_.empty() ? 0.0F : audioBuffer_.back();
    const float preemph = mel_->preemph();
    float value = last;
    for (int i = 0; i < mel_->nFFT() / 2; ++i) {
        value *= preemph;
        audioBuffer_.push_back(value);
    }
    emitFrames(count);
}

std::optional<SortformerMelStream::Chunk> SortformerMelStream::nextChunk() {
    const std::int64_t width = config_.melFeatures;
    if (width <= 0) return std::nullopt;
    const std::int64_t core = config_.coreFrames();
    const std::int64_t lc = std::int64_t(std::max(config_.chunkLeftContext, 0)) * config_.subsamplingFactor;
    const std::int64_t rc = std::int64_t(std::max(config_.chunkRightContext, 0)) * config_.subsamplingFactor;
    const std::int64_t available = std::int64_t(featureBuffer_.size()) / width;
    const std::int64_t end = std::min(available, startFeat_ + core);
    if (startFeat_ >= end || available < end + rc) return std::nullopt;

    const std::int64_t leftOffset = std::min(startFeat_, lc);
    const std::int64_t first = startFeat_ - leftOffset;
    Chunk chunk;
    chunk.mel.assign(featureBuffer_.begin() + std::ptrdiff_t(first * width),
                     featureBuffer_.begin() + std::ptrdiff_t((end + rc) * width));
    chunk.melLength = int(end + rc - first);
    chunk.leftOffset = int(leftOffset);

    // Keep exactly the left context in front of the next core.
    startFeat_ = end;
    if (end - lc >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + std::ptrdiff_t((end - lc) * width));
        startFeat_ -= end - lc;
    }
    return chunk;
}

}  // namespace sonarith
