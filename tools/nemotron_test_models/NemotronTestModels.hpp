#pragma once
// Nemotron-shaped model folders small enough to write in a test: compiled
// ML-program bundles with the real file names, feature names and data types
// of the English streaming builds, 128 mel bands and small encoder caches
// described in "metadata.json". Together they make a recognizer of
// band-coded audio:
//
// - Tokens: id k below 128 is mel band k; 128 is the blank. Ids 100 to 127
//   are whole words ("▁hello", "▁world", ...), the others fillers.
// - Audio: a sine tone at the centre of band k, at `kBandToneAmplitude`.
// - Encoder: the chunk's mel frames (the input past the carried frames),
//   averaged in groups of 8 (80 ms) → "encoded" [1, 128, T], so value
//   [0, k, t] is the mean log-mel of band k over encoder frame t;
//   "cache_*_out" = the caches + 1.
// - Prediction network: "decoder_out" [1, 640, 1] the one-hot of the token
//   fed; "h_out" = "h_in", "c_out" = "c_in" + 1 (the cell state counts the
//   runs).
// - Joint (and the fused network): logit of token k = encoder value k, minus
//   100 when k is the token fed; the blank's logit is `kBandBlankLogit`,
//   between silence (about −16.6) and a tone's level. A tone therefore emits
//   its word once, on the first encoder frame it fills, however long it is
//   held; the same word cannot follow itself.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "speech/nemotron/NemotronChunkSize.hpp"
#include "speech/nemotron/NemotronStreamingConfig.hpp"

namespace sonarith::testmodels {

inline constexpr int kBandCount = 128;
inline constexpr int kBandBlankId = 128;
inline constexpr int kBandDecoderHidden = 640;
inline constexpr float kBandToneAmplitude = 0.5f;
inline constexpr float kBandBlankLogit = 3.6f;
inline constexpr int kBandFirstWordId = 100;

struct NemotronTestModelOptions {
    NemotronChunkSize chunkSize = NemotronChunkSize::ms2240;
    // The encoder answers zeros, as one whose program did not instantiate.
    bool zeroEncoder = false;
    bool writeDecoderJoint = true;
    bool writeMetadata = true;
};

// The geometry of the build: the chunk size's mel frames, 9 carried frames,
// 128 bands, vocabulary 128 with blank 128, encoder width 128, prediction
// network 2 × 640, caches [1, 2, 3, 4] and [1, 2, 4, 3].
[[nodiscard]] NemotronStreamingConfig bandCodedConfig(NemotronChunkSize chunkSize);

// Every file the catalogue names for the build ("preprocessor.mlmodelc" is a
// stand-in the recognizer never loads) into `folder`.
void writeNemotronModelSet(const std::filesystem::path& folder, const NemotronTestModelOptions& options = {});

void writeNemotronEncoder(const std::filesystem::path& bundle, const NemotronTestModelOptions& options = {});
void writeNemotronDecoder(const std::filesystem::path& bundle);
void writeNemotronJoint(const std::filesystem::path& bundle);
void writeNemotronDecoderJoint(const std::filesystem::path& bundle);
// The pieces of `bandPieces()` as a "tokenizer.json".
void writeNemotronTokenizer(const std::filesystem::path& file);
void writeNemotronMetadata(const std::filesystem::path& file, const NemotronStreamingConfig& config);

// Piece of every id below the blank.
[[nodiscard]] const std::vector<std::string>& bandPieces();
// The id of a word (without its "▁"). Throws std::invalid_argument for a
// word without a band.
[[nodiscard]] int bandToken(std::string_view word);
// The frequency of the spectrum bin where band `token`'s filter peaks.
[[nodiscard]] double bandToneFrequency(int token);

// Words as tones on a timeline, rendered to 16 kHz samples.
class BandCodedSpeech {
public:
    // A tone of `word` from `startSeconds`, held for `seconds`.
    BandCodedSpeech& say(std::string_view word, double startSeconds, double seconds = 0.32);

    // The words joined with spaces, as the recognizer writes them.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] std::vector<float> render(std::int64_t sampleCount) const;

private:
    struct Tone {
        int token;
        double start;
        double seconds;
    };
    std::vector<Tone> tones_;
    std::vector<std::string> words_;
};

}  // namespace sonarith::testmodels
