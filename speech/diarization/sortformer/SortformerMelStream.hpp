#pragma once
// The incremental log-mel front end of the streaming Sortformer diarizer and
// its chunking. Audio arrives in pieces of any size; every mel frame is
// computed once, as soon as its 400-sample window lies inside the received
// audio, and the frames equal those of the centre-padded computation over the
// whole recording (frame i centred on sample i x 160). `finish` ends the
// audio: the last frames see a tail whose pre-emphasised value is zero, as
// the centre padding does. Consumed samples are dropped at once; the feature
// buffer keeps only the left context in front of the next chunk's core.
//
// A value without locks; the diarizer uses it under its own lock.

#include "speech/hub/SortformerConfig.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonarith {

class AudioMelSpectrogram;

class SortformerMelStream {
public:
    // One chunk for the model: its mel frames (time-major, `melFeatures`
    // values each), left context, core and full right context.
    struct Chunk {
        std::vector<float> mel;
        int melLength = 0;
        // Mel frames of left context in front of the core.
        int leftOffset = 0;
    };

    explicit SortformerMelStream(const SortformerConfig& config);
    ~SortformerMelStream();
    SortformerMelStream(const SortformerMelStream&) = delete;
    SortformerMelStream& operator=(const SortformerMelStream&) = delete;

    // A new stream: no audio, no frames, the audio buffer led by FFT size / 2 zeros.
    void reset();
    // Room in the feature buffer for a full chunk plus one core.
    void reserveChunkRoom();

    // Buffers the samples and, unless told otherwise, computes the frames
    // they complete. False (nothing taken) once the audio has ended.
    bool append(std::span<const float> samples, bool emitReadyFrames = true);
    // Ends the audio and computes the remaining frames; later calls do nothing.
    void finish();
    // The next chunk whose core and right context are complete; none otherwise.
    [[nodiscard]] std::optional<Chunk> nextChunk();

    // Samples received since the last reset (padding not counted).
    [[nodiscard]] std::int64_t samplesReceived() const { return samplesReceived_; }
    [[nodiscard]] std::int64_t melFramesEmitted() const { return melFramesEmitted_; }
    [[nodiscard]] bool isFinished() const { return finished_; }
    // The frames not yet consumed, time-major.
    [[nodiscard]] const std::vector<float>& features() const { return featureBuffer_; }
    [[nodiscard]] std::size_t bufferedSamples() const { return audioBuffer_.size(); }

private:
    void emitReadyFrames();
    void emitFrames(std::int64_t count);

    SortformerConfig config_;
    std::unique_ptr<AudioMelSpectrogram> mel_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::int64_t melFramesEmitted_ = 0;
    bool finished_ = false;
    std::vector<float> featureBuffer_;
    // Frame in `featureBuffer_` of the next chunk's first core frame.
    std::int64_t startFeat_ = 0;
};

}  // namespace sonarith
