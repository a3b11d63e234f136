#pragma once
// Parakeet-shaped model sets small enough to write in a test: compiled
// ML-program bundles with the real file names, feature names, shapes and
// data types of every Parakeet build, and a vocabulary file of the build's
// size. Together they make a perfect recognizer of frame-coded audio:
//
// - Audio: each encoder frame (1,280 samples at 16 kHz) holds one constant
//   level; the level token × 0.01 codes a token id of the vocabulary below,
//   silence codes the blank. `FrameCodedSpeech` renders words that way.
// - Preprocessor: "audio_signal" [1, 240000] and "audio_length" [1] to "mel"
//   [1, 128, 1501] (every row the mean level of one 160-sample hop, hops at or
//   past audio_length / 160 + 1 zero) and "mel_length" = audio_length / 160 + 1.
// - Encoder: "mel" and "mel_length" to "encoder" [1, H, 188] (or [1, 188, H])
//   whose first hidden value of frame t is the token coded at frame t (0 for
//   silence and for frames at or past encoder_length), and "encoder_length" =
//   ceil(mel_length / 8). The fused tdtCtc110m preprocessor does both steps.
// - Decoder: "decoder" [1, 640, 1] holds the token fed in its first value;
//   "h_out" and "c_out" are "h_in" and "c_in" plus 1, so the LSTM state
//   counts the prediction-network runs (and shows whether the outputs were
//   written into the caller's state arrays).
// - Joint: answers the token of the encoder frame, or the blank for a frame
//   of silence, with probability 1 and duration class 1 (one frame).
//
// Any frame offset, context, look-back or merge error of the code under test
// therefore shows as a wrong timestamp or a duplicated or missing word.
//
// The joint does not look at what was emitted: the decoder's final flush at
// the end of the last window, which asks again about the last two frames,
// repeats a token coded there. Leave two silent frames at the end of the
// audio.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/AsrModelVersion.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"

namespace sonarith::testmodels {

// Samples of one coded frame (one encoder frame).
inline constexpr int kSamplesPerFrame = 1280;
// Level of token 1; token t is coded as t × kLevelStep.
inline constexpr float kLevelStep = 0.01f;
// Samples of the model window every preprocessor takes.
inline constexpr int kWindowSamples = 240000;

// The coded pieces, by id: "<unk>" (0), "▁a" to "▁z" (1 to 26), "a" to "z"
// (27 to 52), "." (53), "," (54), "?" (55). Ids above them up to the blank
// are filler pieces "<unused_N>".
[[nodiscard]] const std::vector<std::string>& codedPieces();
// The tokens that spell `text`: lower-case words of the letters a to z
// separated by single spaces, each possibly followed by ".", "," or "?".
// Throws std::invalid_argument for any other character.
[[nodiscard]] std::vector<int> tokensFor(std::string_view text);

// Words placed on frames, rendered to 16 kHz samples.
class FrameCodedSpeech {
public:
    struct Word {
        std::string text;
        // The frame of the word's first token.
        int frame = 0;
    };

    // Places the tokens of `text` on consecutive frames from `startFrame`,
    // one silent frame between words. Throws std::invalid_argument when a
    // frame is taken already.
    FrameCodedSpeech& say(int startFrame, std::string_view text);

    // The texts joined with spaces, as the recognizer writes them.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] const std::vector<Word>& words() const { return words_; }
    // Every coded token in frame order.
    [[nodiscard]] std::vector<int> tokens() const;
    // The first frame after the last coded one.
    [[nodiscard]] int endFrame() const;
    // `sampleCount` samples; frames past the end are cut, frames before it
    // that code nothing are silence.
    [[nodiscard]] std::vector<float> render(std::int64_t sampleCount) const;

private:
    std::vector<std::pair<int, int>> frames_;  // frame, token; ascending
    std::vector<Word> words_;
    std::vector<std::string> texts_;
};

// The demo recording that `tolvane-demo-fixture` writes: 12 s holding the
// demo sentence from frame 15, `copies` times in a row.
inline constexpr std::string_view kDemoSentence = "hello from the tolvane demo.";
inline constexpr std::int64_t kDemoCopySamples = std::int64_t{12} * 16000;
[[nodiscard]] FrameCodedSpeech demoSpeech(int copies);

struct ParakeetTestModelOptions {
    AsrModelVersion version = AsrModelVersion::v3;
    ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8;
    // The encoder answers only when told that the whole mel spectrogram is
    // valid (mel_length 1501); otherwise every frame is silence.
    bool encoderNeedsFullMelLength = false;
    // The encoder writes [1, 188, H] instead of [1, H, 188].
    bool transposedEncoderOutput = false;
    bool writeVocabulary = true;
    // Adds "CtcHead.mlmodelc".
    bool writeCtcHead = false;
};

// A language-build description of the tdtJa layout, whose frame-coded set
// `writeParakeetModelSet` writes with version tdtJa.
struct FrameCodedLanguageModelConfig {
    static constexpr int blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Frame-coded Parakeet";
    static constexpr std::string_view logCategory = "FrameCodedParakeet";
    static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFileName = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFileName = "vocab.json";
    static constexpr std::optional<std::string_view> jointFileName = "Jointerv2.mlmodelc";
    static constexpr bool hasFP32Encoder = false;
    static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
};

// Writes the version's preprocessor, encoder (not for tdtCtc110m), decoder,
// joint and vocabulary (ids 0 to blank − 1) into `folder`.
void writeParakeetModelSet(const std::filesystem::path& folder, const ParakeetTestModelOptions& options = {});

// The single bundles and files of a set.
void writePreprocessor(const std::filesystem::path& bundle, const ParakeetTestModelOptions& options = {});
void writeEncoder(const std::filesystem::path& bundle, const ParakeetTestModelOptions& options = {});
void writeDecoder(const std::filesystem::path& bundle, const ParakeetTestModelOptions& options = {});
void writeJoint(const std::filesystem::path& bundle, const ParakeetTestModelOptions& options = {});
void writeCtcHead(const std::filesystem::path& bundle);
// An object from decimal ids 0 to count − 1 to the coded pieces and fillers.
void writeVocabulary(const std::filesystem::path& file, int count);

// Cuts the program text of a written bundle in half: loading it fails with a
// malformed program, which a fresh download cures.
void corruptBundle(const std::filesystem::path& bundle);
// A bundle whose program uses an operation the model runtime does not have.
void writeUnsupportedOperationBundle(const std::filesystem::path& bundle);

}  // namespace sonarith::testmodels
