#pragma once
// One recording's Sortformer log-mel features, computed once and cut into
// chunks of a core with its left and right context (sizes in mel frames from
// the configuration). Every chunk returned has a full core and a full right
// context; only the first ones can have less left context. Moves forward only.
//
// The Sortformer mel front end: 16 kHz, 128 bins from 0 to 8000 Hz, FFT 512,
// hop 160, a symmetric 400-sample Hann window, pre-emphasis 0.97, log floor
// 2^-24 added before the logarithm, pad value 0, frame count not rounded up.

#include "speech/hub/SortformerConfig.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonarith {

class AudioMelSpectrogram;

class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures;  // time-major
        int chunkLength = 0;
        int leftOffset = 0;
        int rightOffset = 0;
        bool operator==(const Chunk&) const = default;
    };

    // The Sortformer mel front end.
    [[nodiscard]] static std::unique_ptr<AudioMelSpectrogram> makeMelSpectrogram();

    // Computes the features of the whole array (16 kHz mono) with centre padding.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk; none when no complete chunk (core and right context) remains.
    [[nodiscard]] std::optional<Chunk> next();

    // max(0, (featLength - rc) / chunkLen); informational.
    int numChunks = 0;
    int lc = 0;
    int rc = 0;
    int chunkLen = 0;
    int melFeatures = 0;
    std::vector<float> featSeq;
    int featLength = 0;
    // Frames stored: featLength, or 1 for empty audio.
    int featSeqLength = 0;
    int startFeat = 0;
    int endFeat = 0;
};

}  // namespace sonarith
