#pragma once
// The LS-EEND feature front end: audio in (resampled to the model's rate),
// normalised log10-mel chunks with their context, valid-frame mask and
// warm-up count out, one filled model input per chunk. Audio waits in one
// chunk queue until a whole padded audio chunk exists; feature extraction
// turns whole chunks into frames, subtracts the running mean of all frames so
// far (the mean including the frame) and queues them; `emitNextChunk` copies
// one padded feature chunk into the input.
//
// The first `convDelay` output frames after construction or `reset` are
// masked and counted as warm-up. A snapshot freezes queues, mean, mask
// position and a deep copy of the model state; `rollback` restores them.
//
// Every public operation holds the provider's lock (`enqueueAudioFile` reads
// the file before taking it). The returned input is not protected: finish
// the prediction on it before the next `emitNextChunk`, `rollback` or `reset`.

#include "speech/audio/AudioConverter.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/diarization/lseend/LSEENDMetadata.hpp"
#include "speech/diarization/lseend/LSEENDModel.hpp"
#include "speech/diarization/lseend/StreamingChunkQueue.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace sonarith {

class LSEENDFeatureProvider {
public:
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;

    };

    static constexpr float log10Scale = 0.43429446f;

    // Unusable metadata throws LSEENDError::initializationFailed.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);
    LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
    LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

    // Complete feature chunks waiting (audio not yet turned into features is not counted).
    [[nodiscard]] std::int64_t readyChunks() const;

    // Samples at `sampleRate` (none: already at the model's rate, never
    // resampled); with `eagerPreprocessing` the features are computed at once.
    // A resampling error propagates with nothing appended.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
    // The whole file at the model's rate, with feature extraction; returns the sample count.
    std::int64_t enqueueAudioFile(const std::filesystem::path& file);
    // End of stream: silence that pushes the last audio through both queues'
    // right context and the model's output delay, rounded up to whole audio
    // chunks; with `flush` the features are computed.
    void drainRightContextWithSilence(bool flush);
    // The next filled input, or null. The same object every time.
    LSEENDInput* emitNextChunk();

    [[nodiscard]] Snapshot takeSnapshot() const;
    void rollback(Snapshot snapshot, bool keepingState);
    void reset();

    [[nodiscard]] std::int64_t flushSampleCount() const { return flushSampleCount_; }
    [[nodiscard]] const std::vector<float>& decoderMask() const { return decoderMask_; }
    // Copies of the queues, for inspection.
    [[nodiscard]] StreamingChunkQueue melQueue() const;
    [[nodiscard]] StreamingChunkQueue audioQueue() const;
    // The model input; access it only while no other call runs.
    [[nodiscard]] LSEENDInput& input() { return input_; }

private:
    void processAudioQueue();

    LSEENDMetadata metadata_;
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_;
    std::int64_t chunkFrames_;
    std::int64_t nMels_;
};

}  // namespace sonarith
