#pragma once
// The model geometry that a Nemotron model folder's "metadata.json"
// describes: sample rate, mel bands, chunk length, the mel frames carried
// into the next encoder input, vocabulary and blank id, prediction-network
// sizes and encoder cache shapes.
//
// Two values matter: the built-in one (`NemotronStreamingConfig{}`, the
// 2240 ms build, what a new English recognizer starts with) and the file
// defaults (the 1120 ms build), which `load` takes for every key that is
// missing or has the wrong type. A file that sets some keys mixes its values
// with the file defaults; neither value checks that the chunk, cache and
// total frame counts add up.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonarith {

struct NemotronStreamingConfig {
    // Hop between mel frames, in samples at 16 kHz.
    static constexpr std::int64_t melHopSamples = 160;

    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    // Used in logs and the recognizer's display name only.
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    bool operator==(const NemotronStreamingConfig&) const = default;

    // Samples of one audio chunk: chunkMelFrames × 160.
    [[nodiscard]] std::int64_t chunkSamples() const { return chunkMelFrames * melHopSamples; }

    // The values a "metadata.json" starts from.
    [[nodiscard]] static NemotronStreamingConfig fileDefaults();

    // Reads a "metadata.json": integers (JSON numbers with an integral value)
    // and lists of integers for the two shapes; any other key is ignored, and
    // a missing key or a value of another type gives the file default.
    // Throws the file system's error for an unreadable file, an
    // NSCocoaErrorDomain error for text that is not JSON, and
    // ASRError.processingFailed "Invalid metadata.json format" for a top
    // level that is not an object. The values must then describe models this
    // process can run (`validate`).
    [[nodiscard]] static NemotronStreamingConfig load(const std::filesystem::path& from);

    // Throws ASRError.processingFailed "Invalid metadata.json value for
    // <key>" unless chunk_mel_frames, mel_features, decoder_layers and
    // decoder_hidden are at least 1, pre_encode_cache lies between 0 and
    // total_mel_frames, blank_idx between 0 and the largest 32-bit integer,
    // each cache shape has dimensions, all at least 1, and every tensor these values
    // size (the two caches, the encoder input, one chunk's mel features and
    // their filter bank, the prediction-network state) stays within
    // `maxTensorElements`.
    void validate() const;

    static constexpr std::int64_t maxTensorElements = std::int64_t{1} << 24;
};

}  // namespace sonarith
