#pragma once
// The mel front end of the streaming Nemotron 3 diarizer. Audio arrives in
// pieces of any size; the front end computes exactly the 128-band log-mel
// frames a whole-recording computation would give (frame t centred on sample
// t x 160, pre-emphasis 0.97 applied here with the calculator's own
// expression), keeps only the samples and frames still needed, and cuts the
// next chunk (core plus left and right context) as soon as it exists. The
// feature loader cuts the same chunks out of a whole recording's mel frames.

#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/diarization/nemotron3/Nemotron3Config.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonarith {

// One chunk for the model: `chunkMelFrames` x 128 values, frame-major, the
// frames past `length` zero. `length` counts the real frames (left context,
// core, right context); the offsets are the context frames included.
struct Nemotron3Chunk {
    std::vector<float> features;
    int length = 0;
    int leftOffset = 0;
    int rightOffset = 0;

    bool operator==(const Nemotron3Chunk&) const = default;
};

class Nemotron3StreamingFrontend {
public:
    static constexpr float preemph = 0.97f;

    explicit Nemotron3StreamingFrontend(Nemotron3Config config);

    // Buffers samples; computes nothing yet.
    void append(std::span<const float> samples);
    // Computes the frames the buffered audio allows, then the next chunk, if
    // its core and full right context exist. `final` means no more audio will
    // come: the remaining frames are cut chunk by chunk, the last core and
    // right context ending with the audio.
    [[nodiscard]] std::optional<Nemotron3Chunk> nextChunk(bool final);
    void reset();

    [[nodiscard]] const Nemotron3Config& config() const { return config_; }
    [[nodiscard]] std::int64_t samplesReceived() const { return samplesReceived_; }
    [[nodiscard]] std::int64_t melFramesComputed() const { return melFramesComputed_; }
    // What is held now: samples and mel frames.
    [[nodiscard]] std::size_t bufferedSamples() const { return audio_.size(); }
    [[nodiscard]] std::size_t cachedMelFrames() const;

private:
    void computeMel(bool final);

    Nemotron3Config config_;
    AudioMelSpectrogram mel_;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
};

// Cuts chunks out of the mel frames of a whole recording (frame-major, 128
// values per frame). `featLength` frames are walked; `featSeqLength` frames
// count as valid. Frames `featSeq` does not hold read as zero.
class Nemotron3FeatureLoader {
public:
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, int featLength,
                           int featSeqLength);

    [[nodiscard]] std::optional<Nemotron3Chunk> next();

private:
    int lcMel_;
    int rcMel_;
    int coreMel_;
    int melFeatures_;
    int capacityMel_;
    std::vector<float> featSeq_;
    int featLength_;
    int featSeqLength_;
    int startFeat_ = 0;
};

}  // namespace sonarith
