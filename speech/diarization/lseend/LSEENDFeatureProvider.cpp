#include "speech/diarization/lseend/LSEENDFeatureProvider.hpp"

#include <algorithm>

namespace sonarith {

namespace {

const LSEENDMetadata& validated(const LSEENDMetadata& metadata) {
    metadata.validate();
    return metadata;
}

StreamingChunkQueue audioQueueOf(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength,
                               1);
}

StreamingChunkQueue melQueueOf(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize - m.subsampling + 1,
                               m.nMels);
}

std::vector<float> decoderMaskOf(const LSEENDMetadata& m) {
    std::vector<float> mask(std::size_t(m.convDelay), 0.0f);
    mask.resize(std::size_t(m.convDelay + m.chunkSize), 1.0f);
    return mask;
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom)
    : metadata_(validated(metadata)),
      melSpectrogram_({.sampleRate = int(metadata.sampleRate),
                       .nMels = int(metadata.nMels),
                       .nFFT = int(metadata.nFFT()),
                       .hopLength = int(metadata.hopLength),
                       .winLength = int(metadata.winLength),
                       .preemph = 0.0f,
                       .logFloor = 1e-10f,
                       .logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped,
                       .windowPeriodic = true}),
      converter_(double(metadata.sampleRate), false),
      input_(metadata, restoringFrom ? std::optional<LSEENDState>(std::move(restoringFrom->state)) : std::nullopt),
      melQueue_(restoringFrom ? restoringFrom->melQueue : melQueueOf(metadata)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : audioQueueOf(metadata)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean : std::vector<float>(std::size_t(metadata.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0),
      decoderMask_(decoderMaskOf(metadata)),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2),
      chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels) {}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard guard(lock_);
    if (!sampleRate || samples.empty() || *sampleRate == converter_.targetFormat().sampleRate) {
        audioQueue_.append(samples);
    } else {
        audioQueue_.append(converter_.resample(samples, *sampleRate));
    }
    if (eagerPreprocessing) processAudioQueue();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
    const std::vector<float> samples = converter_.resampleAudioFile(file);
    std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    processAudioQueue();
    return std::int64_t(samples.size());
}

void LSEENDFeatureProvider::processAudioQueue() {
    const auto chunks = audioQueue_.popAllChunks();
    if (!chunks) return;
    const auto result = melSpectrogram_.computeFlatTransposed(*chunks, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    const std::size_t width = std::size_t(nMels_);
    std::vector<float> frames(result.mel.begin(), result.mel.begin() + std::ptrdiff_t(std::size_t(result.melLength) * width));
    for (std::size_t start = 0; start < frames.size(); start += width) {
        float* frame = frames.data() + start;
        cmnCount_ += 1;
        const float count = float(cmnCount_);
        for (std::size_t j = 0; j < width; ++j) {
            const float value = frame[j] * log10Scale;
            cmnMean_[j] += (value - cmnMean_[j]) / count;
            frame[j] = value - cmnMean_[j];
        }
    }
    melQueue_.append(frames);
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    processAudioQueue();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    const std::int64_t length = std::int64_t(decoderMask_.size());
    const std::int64_t end = std::min(length, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const std::span<const float> window(decoderMask_.data() + (end - chunkFrames_), std::size_t(chunkFrames_));
    const std::int64_t warmup = std::min(chunkFrames_, length - end);
    input_.loadInputs(*chunk, window, warmup);
    return &input_;
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    audioQueue_.append(0.0f, std::size_t(flushSampleCount_));
    const std::int64_t chunk = audioQueue_.chunkFloats();
    const std::int64_t remainder =
        std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats()) % chunk;
    audioQueue_.append(0.0f, std::size_t((chunk - remainder) % chunk));
    if (flush) processAudioQueue();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    std::lock_guard guard(lock_);
    if (!keepingState) input_.setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard guard(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
    std::lock_guard guard(lock_);
    return melQueue_;
}

StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
    std::lock_guard guard(lock_);
    return audioQueue_;
}

}  // namespace sonarith
