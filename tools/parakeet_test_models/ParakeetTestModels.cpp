#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/ml/MLProgramBuilder.hpp"
#include "tools/parakeet_test_models/TestProgram.hpp"
#include "speech/asr/AsrModels.hpp"

namespace sonarith::testmodels {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

constexpr int kMelBins = 128;
constexpr int kHopSamples = 160;
constexpr int kMelFrames = kWindowSamples / kHopSamples + 1;  // 1501
constexpr int kSubsampling = 8;
constexpr int kEncoderFrames = (kMelFrames + kSubsampling - 1) / kSubsampling;  // 188
constexpr int kDecoderHidden = 640;

using Program = TestProgram;

// [1, 1501] mean levels of the hops of "audio_signal", zero from hop
// audio_length / 160 + 1 on; defines "mel_length".
std::string hopLevels(Program& p, const std::string& melLengthName) {
    const std::string padded = p.op("pad", {{"x", "audio_signal"}, {"pad", p.ints({0, 0, 0, kHopSamples})}},
                                    "padded", "fp32", {1, kWindowSamples + kHopSamples});
    const std::string hops =
        p.op("reshape", {{"x", padded}, {"shape", p.ints({1, kMelFrames, kHopSamples})}}, "hops", "fp32",
             {1, kMelFrames, kHopSamples});
    const std::string levels = p.op("reduce_mean", {{"x", hops}, {"axes", p.ints({2})}, {"keep_dims", p.boolean(false)}},
                                    "levels", "fp32", {1, kMelFrames});
    const std::string hopCount =
        p.op("floor_div", {{"x", "audio_length"}, {"y", p.int32(kHopSamples)}}, "hop_count", "int32", {1});
    p.op("add", {{"x", hopCount}, {"y", p.int32(1)}}, melLengthName, "int32", {1});
    const std::string index =
        p.op("range_1d", {{"end", p.int32(kMelFrames)}, {"start", p.int32(0)}, {"step", p.int32(1)}}, "mel_index",
             "int32", {kMelFrames});
    const std::string valid = p.op("less", {{"x", index}, {"y", melLengthName}}, "mel_valid", "bool", {kMelFrames});
    return p.op("select", {{"cond", valid}, {"a", levels}, {"b", p.fp32(0)}}, "mel_levels", "fp32", {1, kMelFrames});
}

// "encoder" and "encoder_length" from [1, 1501] mel levels and the mel length.
void encoderFromLevels(Program& p, const std::string& levels, const std::string& melLength, int hidden,
                       const ParakeetTestModelOptions& options) {
    const std::string padded = p.op("pad", {{"x", levels}, {"pad", p.ints({0, 0, 0, kEncoderFrames * kSubsampling - kMelFrames})}},
                                    "level_padded", "fp32", {1, kEncoderFrames * kSubsampling});
    const std::string grouped =
        p.op("reshape", {{"x", padded}, {"shape", p.ints({1, kEncoderFrames, kSubsampling})}}, "grouped", "fp32",
             {1, kEncoderFrames, kSubsampling});
    const std::string first =
        p.op("slice_by_index", {{"x", grouped}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, kEncoderFrames, 1})}},
             "frame_level", "fp32", {1, kEncoderFrames, 1});
    const std::string scaled = p.op("mul", {{"x", first}, {"y", p.fp32(1.0 / kLevelStep)}}, "scaled", "fp32",
                                    {1, kEncoderFrames, 1});
    const std::string code = p.op("round", {{"x", scaled}}, "code", "fp32", {1, kEncoderFrames, 1});
    const std::string row =
        p.op("reshape", {{"x", code}, {"shape", p.ints({1, 1, kEncoderFrames})}}, "code_row", "fp32", {1, 1, kEncoderFrames});
    const std::string rounded =
        p.op("add", {{"x", melLength}, {"y", p.int32(kSubsampling - 1)}}, "mel_rounded", "int32", {1});
    const std::string length =
        p.op("floor_div", {{"x", rounded}, {"y", p.int32(kSubsampling)}}, "encoder_length", "int32", {1});
    const std::string index =
        p.op("range_1d", {{"end", p.int32(kEncoderFrames)}, {"start", p.int32(0)}, {"step", p.int32(1)}},
             "frame_index", "int32", {kEncoderFrames});
    const std::string valid = p.op("less", {{"x", index}, {"y", length}}, "frame_valid", "bool", {kEncoderFrames});
    std::string coded =
        p.op("select", {{"cond", valid}, {"a", row}, {"b", p.fp32(0)}}, "coded", "fp32", {1, 1, kEncoderFrames});
    if (options.encoderNeedsFullMelLength) {
        const std::string full =
            p.op("equal", {{"x", melLength}, {"y", p.int32(kMelFrames)}}, "mel_is_full", "bool", {1});
        coded = p.op("select", {{"cond", full}, {"a", coded}, {"b", p.fp32(0)}}, "gated", "fp32", {1, 1, kEncoderFrames});
    }
    if (options.transposedEncoderOutput) {
        const std::string column = p.op("reshape", {{"x", coded}, {"shape", p.ints({1, kEncoderFrames, 1})}},
                                        "code_column", "fp32", {1, kEncoderFrames, 1});
        p.op("pad", {{"x", column}, {"pad", p.ints({0, 0, 0, 0, 0, hidden - 1})}}, "encoder", "fp32",
             {1, kEncoderFrames, hidden});
    } else {
        p.op("pad", {{"x", coded}, {"pad", p.ints({0, 0, 0, hidden - 1, 0, 0})}}, "encoder", "fp32",
             {1, hidden, kEncoderFrames});
    }
    p.output("encoder");
    p.output("encoder_length");
}

std::string opsetOf(AsrModelVersion version) {
    // The compressed encoders of these builds use ios18 operations.
    return version == AsrModelVersion::redux || version == AsrModelVersion::phonon2 ? "ios18" : "ios17";
}

AsrModelFileNames fileNamesOf(const ParakeetTestModelOptions& options) {
    return AsrModels::getModelFileNames(options.version, options.encoderPrecision);
}

}  // namespace

// ---------------------------------------------------------------- Pieces and audio

const std::vector<std::string>& codedPieces() {
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> list{"<unk>"};
        for (char c = 'a'; c <= 'z'; ++c) list.push_back("\xE2\x96\x81" + std::string(1, c));
        for (char c = 'a'; c <= 'z'; ++c) list.emplace_back(1, c);
        list.insert(list.end(), {".", ",", "?"});
        return list;
    }();
    return pieces;
}

std::vector<int> tokensFor(std::string_view text) {
    std::vector<int> tokens;
    bool wordStart = true;
    for (const char c : text) {
        if (c == ' ') {
            wordStart = true;
        } else if (c >= 'a' && c <= 'z') {
            tokens.push_back((wordStart ? 1 : 27) + (c - 'a'));
            wordStart = false;
        } else if (c == '.' || c == ',' || c == '?') {
            tokens.push_back(c == '.' ? 53 : c == ',' ? 54 : 55);
        } else {
            throw std::invalid_argument("cannot code the character '" + std::string(1, c) + "'");
        }
    }
    return tokens;
}

FrameCodedSpeech& FrameCodedSpeech::say(int startFrame, std::string_view text) {
    int frame = startFrame;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find(' ', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(begin, end - begin);
        if (!word.empty()) {
            words_.push_back({std::string(word), frame});
            for (const int token : tokensFor(word)) {
                const auto at = std::lower_bound(frames_.begin(), frames_.end(), std::pair{frame, 0});
                if (at != frames_.end() && at->first == frame) {
                    throw std::invalid_argument("frame " + std::to_string(frame) + " is coded already");
                }
                frames_.insert(at, {frame, token});
                ++frame;
            }
            ++frame;  // one silent frame between words
        }
        begin = end + 1;
    }
    if (!text.empty()) texts_.emplace_back(text);
    return *this;
}

std::string FrameCodedSpeech::text() const {
    std::string joined;
    for (const auto& text : texts_) joined += (joined.empty() ? "" : " ") + text;
    return joined;
}

std::vector<int> FrameCodedSpeech::tokens() const {
    std::vector<int> list;
    for (const auto& [frame, token] : frames_) list.push_back(token);
    return list;
}

int FrameCodedSpeech::endFrame() const { return frames_.empty() ? 0 : frames_.back().first + 1; }

std::vector<float> FrameCodedSpeech::render(std::int64_t sampleCount) const {
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(sampleCount, 0)), 0.0f);
    for (const auto& [frame, token] : frames_) {
        const std::int64_t begin = std::int64_t(frame) * kSamplesPerFrame;
        const std::int64_t end = std::min<std::int64_t>(begin + kSamplesPerFrame, sampleCount);
        for (std::int64_t k = begin; k < end; ++k) {
            samples[static_cast<std::size_t>(k)] = static_cast<float>(token) * kLevelStep;
        }
    }
    return samples;
}

FrameCodedSpeech demoSpeech(int copies) {
    constexpr int sentenceFrame = 15;
    constexpr int copyFrames = static_cast<int>(kDemoCopySamples / kSamplesPerFrame);
    FrameCodedSpeech speech;
    for (int copy = 0; copy < copies; ++copy) speech.say(copy * copyFrames + sentenceFrame, kDemoSentence);
    return speech;
}

// ---------------------------------------------------------------- Bundles

void writePreprocessor(const fs::path& bundle, const ParakeetTestModelOptions& options) {
    Program p(opsetOf(options.version));
    p.input("audio_signal", "fp32", {1, kWindowSamples}).input("audio_length", "int32", {1});
    const std::string levels = hopLevels(p, "mel_length");
    if (hasFusedEncoder(options.version)) {
        encoderFromLevels(p, levels, "mel_length", encoderHiddenSize(options.version), options);
    } else {
        const std::string row = p.op("expand_dims", {{"x", levels}, {"axes", p.ints({1})}}, "mel_row", "fp32",
                                     {1, 1, kMelFrames});
        p.op("tile", {{"x", row}, {"reps", p.ints({1, kMelBins, 1})}}, "mel", "fp32", {1, kMelBins, kMelFrames});
        p.output("mel");
        p.output("mel_length");
    }
    p.write(bundle);
}

void writeEncoder(const fs::path& bundle, const ParakeetTestModelOptions& options) {
    Program p(opsetOf(options.version));
    p.input("mel", "fp32", {1, kMelBins, kMelFrames}).input("mel_length", "int32", {1});
    const std::string levels =
        p.op("slice_by_index", {{"x", "mel"}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, 1, kMelFrames})}},
             "first_bin", "fp32", {1, 1, kMelFrames});
    const std::string flat =
        p.op("reshape", {{"x", levels}, {"shape", p.ints({1, kMelFrames})}}, "bin_levels", "fp32", {1, kMelFrames});
    encoderFromLevels(p, flat, "mel_length", encoderHiddenSize(options.version), options);
    p.write(bundle);
}

void writeDecoder(const fs::path& bundle, const ParakeetTestModelOptions& options) {
    const std::int64_t layers = decoderLayers(options.version);
    Program p;
    p.input("targets", "int32", {1, 1}).input("target_length", "int32", {1});
    p.input("h_in", "fp32", {layers, 1, kDecoderHidden}).input("c_in", "fp32", {layers, 1, kDecoderHidden});
    const std::string token = p.op("cast", {{"x", "targets"}, {"dtype", p.text("fp32")}}, "token", "fp32", {1, 1});
    const std::string step =
        p.op("reshape", {{"x", token}, {"shape", p.ints({1, 1, 1})}}, "token_step", "fp32", {1, 1, 1});
    p.op("pad", {{"x", step}, {"pad", p.ints({0, 0, 0, kDecoderHidden - 1, 0, 0})}}, "decoder", "fp32",
         {1, kDecoderHidden, 1});
    p.op("add", {{"x", "h_in"}, {"y", p.fp32(1)}}, "h_out", "fp32", {layers, 1, kDecoderHidden});
    p.op("add", {{"x", "c_in"}, {"y", p.fp32(1)}}, "c_out", "fp32", {layers, 1, kDecoderHidden});
    p.output("decoder");
    p.output("h_out");
    p.output("c_out");
    p.write(bundle);
}

void writeJoint(const fs::path& bundle, const ParakeetTestModelOptions& options) {
    const std::int64_t hidden = encoderHiddenSize(options.version);
    Program p;
    p.input("encoder_step", "fp32", {1, hidden, 1}).input("decoder_step", "fp32", {1, kDecoderHidden, 1});
    const std::string code =
        p.op("slice_by_index", {{"x", "encoder_step"}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, 1, 1})}},
             "frame_code", "fp32", {1, 1, 1});
    const std::string spoken = p.op("greater", {{"x", code}, {"y", p.fp32(0.5)}}, "spoken", "bool", {1, 1, 1});
    const std::string token = p.op("select", {{"cond", spoken}, {"a", code}, {"b", p.fp32(blankId(options.version))}},
                                   "token", "fp32", {1, 1, 1});
    p.op("cast", {{"x", token}, {"dtype", p.text("int32")}}, "token_id", "int32", {1, 1, 1});
    const std::string zero = p.op("mul", {{"x", code}, {"y", p.fp32(0)}}, "zero", "fp32", {1, 1, 1});
    p.op("add", {{"x", zero}, {"y", p.fp32(1)}}, "token_prob", "fp32", {1, 1, 1});
    const std::string one = p.op("add", {{"x", zero}, {"y", p.fp32(1)}}, "one", "fp32", {1, 1, 1});
    p.op("cast", {{"x", one}, {"dtype", p.text("int32")}}, "duration", "int32", {1, 1, 1});
    p.output("token_id");
    p.output("token_prob");
    p.output("duration");
    p.write(bundle);
}

void writeCtcHead(const fs::path& bundle) {
    constexpr std::int64_t hidden = 512;
    Program p;
    p.input("encoder", "fp32", {1, hidden, kEncoderFrames});
    p.op("reduce_sum", {{"x", "encoder"}, {"axes", p.ints({1})}, {"keep_dims", p.boolean(false)}}, "ctc_logits", "fp32",
         {1, kEncoderFrames});
    p.output("ctc_logits");
    p.write(bundle);
}

void writeVocabulary(const fs::path& file, int count) {
    const auto& pieces = codedPieces();
    nlohmann::json vocabulary = nlohmann::json::object();
    for (int id = 0; id < count; ++id) {
        vocabulary[std::to_string(id)] = static_cast<std::size_t>(id) < pieces.size()
                                             ? pieces[static_cast<std::size_t>(id)]
                                             : "<unused_" + std::to_string(id) + ">";
    }
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << vocabulary.dump();
}

void writeParakeetModelSet(const fs::path& folder, const ParakeetTestModelOptions& options) {
    const AsrModelFileNames files = fileNamesOf(options);
    fs::create_directories(folder);
    writePreprocessor(folder / AsrModels::preprocessorFile, options);
    if (!hasFusedEncoder(options.version)) writeEncoder(folder / files.encoder, options);
    writeDecoder(folder / files.decoder, options);
    writeJoint(folder / files.joint, options);
    if (options.writeVocabulary) writeVocabulary(folder / files.vocabulary, blankId(options.version));
    if (options.writeCtcHead) writeCtcHead(folder / AsrModels::ctcHeadFile);
}

void corruptBundle(const fs::path& bundle) {
    const fs::path program = bundle / "model.mil";
    std::string text;
    {
        std::ifstream in(program, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);
}

void writeUnsupportedOperationBundle(const fs::path& bundle) {
    Program p;
    p.input("x", "fp32", {1, 4});
    p.op("frobnicate", {{"x", "x"}}, "y", "fp32", {1, 4});
    p.output("y");
    p.write(bundle);
}

}  // namespace sonarith::testmodels
