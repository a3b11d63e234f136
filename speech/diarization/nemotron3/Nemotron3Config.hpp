#pragma once
// Every setting of the streaming Nemotron 3 diarizer: the model's fixed
// geometry (8 speakers, 512-wide pre-encoder embeddings, 8 mel frames per
// encoder frame, 10 ms output frames), the streaming geometry in encoder
// frames (chunk, context, FIFO, speaker cache), the speaker-cache
// compression constants and the compiled model to load, with the named
// presets that trade latency against accuracy.
//
// Units: a mel frame is 10 ms (hop 160 at 16 kHz); an encoder frame is
// `subsamplingFactor` mel frames (80 ms); an output frame is an encoder
// frame divided by `upsampleFactor` (10 ms).

#include <optional>
#include <string>
#include <string_view>

namespace sonarith {

struct Nemotron3Config {
    int numSpeakers = 8;
    int preEncoderDims = 512;
    int subsamplingFactor = 8;
    int melFeatures = 128;
    int sampleRate = 16000;
    int upsampleFactor = 8;
    int chunkLen = 0;
    int chunkLeftContext = 0;
    int chunkRightContext = 0;
    int fifoLen = 0;
    int spkcacheLen = 264;
    int spkcacheUpdatePeriod = 0;
    // Carried with the settings; nothing reads it.
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int spkcacheSilFramesPerSpk = 1;
    // Marks an empty slot in the index list of the cache compression.
    int maxIndex = 99999;
    // Carried with the settings; nothing reads it.
    bool debugMode = false;
    std::string modelFileName;
    // The model takes one packed sequence and the host runs the pre-encode
    // projection.
    bool splitGraph = false;

    Nemotron3Config() = default;
    Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                    int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    bool operator==(const Nemotron3Config&) const = default;

    // Derived sizes. Their integer arithmetic never wraps: an overflow ends
    // the process as a programming error.
    [[nodiscard]] int chunkEncFrames() const;
    [[nodiscard]] int chunkMelFrames() const;
    [[nodiscard]] int packedFrames() const;
    // "split" for a split graph, else "monolithic/v2".
    [[nodiscard]] std::string hubSubdirectory() const;
    [[nodiscard]] static constexpr float outputFrameSeconds() { return 0.01f; }
    [[nodiscard]] double chunkSeconds() const;
    [[nodiscard]] double latencySeconds() const;

    [[nodiscard]] static const Nemotron3Config& offline();
    [[nodiscard]] static const Nemotron3Config& low();
    [[nodiscard]] static const Nemotron3Config& veryLow();
    [[nodiscard]] static const Nemotron3Config& ultraLow();
    [[nodiscard]] static const Nemotron3Config& fast();
    [[nodiscard]] static const Nemotron3Config& efficient();
    [[nodiscard]] static const Nemotron3Config& fast24();
    [[nodiscard]] static const Nemotron3Config& fast32();
    [[nodiscard]] static const Nemotron3Config& fast128();

    // The preset of `name` (exact, case-sensitive, untrimmed). A trailing
    // "-int8" selects the preset of the rest with every ".mlmodelc" of its
    // file name replaced by "_int8.mlmodelc".
    [[nodiscard]] static std::optional<Nemotron3Config> preset(std::string_view name);
};

}  // namespace sonarith
