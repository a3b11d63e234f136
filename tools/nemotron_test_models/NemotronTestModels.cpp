#include "tools/nemotron_test_models/NemotronTestModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/hub/ModelNames.hpp"

namespace sonarith::testmodels {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

namespace names = ModelNames::NemotronStreaming;

constexpr int kBandFramesPerEncoderFrame = 8;
constexpr int kBandDecoderLayers = 2;
constexpr std::array<std::string_view, 28> kBandWords = {
    "hello", "world", "this", "is",    "a",    "test",  "of",    "streaming", "speech", "on",
    "the",   "device", "with", "tones", "for", "every", "word",  "and",       "some",   "more",
    "quick", "brown", "fox",  "jumps", "over", "lazy",  "dog",   "end",
};
static_assert(kBandFirstWordId + kBandWords.size() == kBandCount);

// One function of a bundle, with constants named as they are made.
class BandProgram {
public:
    BandProgram() : main_(builder_.function("main", "ios17")) {}

    BandProgram& input(const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape) {
        std::vector<std::string> dims;
        for (const auto d : shape) dims.push_back(std::to_string(d));
        main_.input(name, dtype, dims);
        return *this;
    }
    std::string constant(Value value) {
        const std::string name = "c" + std::to_string(constants_++);
        main_.constant(name, std::move(value));
        return name;
    }
    std::string ints(std::vector<std::int64_t> values) { return constant(Value::ints(std::move(values))); }
    std::string fp32(double value) { return constant(Value::scalar("fp32", value)); }
    std::string int32(double value) { return constant(Value::scalar("int32", value)); }

    std::string op(const std::string& type, std::vector<std::pair<std::string, MLProgramBuilder::Argument>> arguments,
                   const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape) {
        std::vector<std::string> dims;
        for (const auto d : shape) dims.push_back(std::to_string(d));
        main_.op(type, std::move(arguments), MLProgramBuilder::Output{name, dtype, dims});
        return name;
    }
    BandProgram& output(const std::string& name) {
        main_.output(name);
        return *this;
    }
    // The bundle with the compiled-model marker the model hub checks for.
    void write(const fs::path& bundle) {
        builder_.write(bundle);
        std::ofstream(bundle / "coremldata.bin", std::ios::binary) << "compiled";
    }

private:
    MLProgramBuilder builder_;
    MLProgramBuilder::Function& main_;
    int constants_ = 0;
};

const std::vector<std::int64_t> kBandStateShape{kBandDecoderLayers, 1, kBandDecoderHidden};

// "decoder_out" [1, 640, 1]: the one-hot of "token".
std::string bandOneHot(BandProgram& p, const std::string& name) {
    const std::string index = p.op("range_1d", {{"end", p.int32(kBandDecoderHidden)}, {"start", p.int32(0)}, {"step", p.int32(1)}},
                                   "hidden_index", "int32", {kBandDecoderHidden});
    const std::string hot = p.op("equal", {{"x", index}, {"y", "token"}}, "is_token", "bool", {1, kBandDecoderHidden});
    const std::string row =
        p.op("select", {{"cond", hot}, {"a", p.fp32(1)}, {"b", p.fp32(0)}}, "one_hot", "fp32", {1, kBandDecoderHidden});
    return p.op("reshape", {{"x", row}, {"shape", p.ints({1, kBandDecoderHidden, 1})}}, name, "fp32",
                {1, kBandDecoderHidden, 1});
}

void bandState(BandProgram& p) {
    p.input("h_in", "fp32", kBandStateShape).input("c_in", "fp32", kBandStateShape);
    p.op("add", {{"x", "h_in"}, {"y", p.fp32(0)}}, "h_out", "fp32", kBandStateShape);
    p.op("add", {{"x", "c_in"}, {"y", p.fp32(1)}}, "c_out", "fp32", kBandStateShape);
}

// "logits" [1, 1, 1, 129] from an encoder frame and a one-hot of the token fed.
void bandLogits(BandProgram& p, const std::string& encoder, const std::string& oneHot) {
    const std::string fed = p.op("slice_by_index", {{"x", oneHot}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, kBandCount, 1})}},
                                 "fed_token", "fp32", {1, kBandCount, 1});
    const std::string penalty = p.op("mul", {{"x", fed}, {"y", p.fp32(100)}}, "penalty", "fp32", {1, kBandCount, 1});
    const std::string scores = p.op("sub", {{"x", encoder}, {"y", penalty}}, "scores", "fp32", {1, kBandCount, 1});
    const std::string blank = p.constant(Value::floats({1, 1, 1}, {kBandBlankLogit}));
    const std::string joined = p.op("concat", {{"values", std::vector<std::string>{scores, blank}}, {"axis", p.int32(1)}},
                                    "joined", "fp32", {1, kBandCount + 1, 1});
    p.op("reshape", {{"x", joined}, {"shape", p.ints({1, 1, 1, kBandCount + 1})}}, "logits", "fp32",
         {1, 1, 1, kBandCount + 1});
}

void writeBandPreprocessor(const fs::path& bundle) {
    BandProgram p;
    p.input("audio_signal", "fp32", {1, 160});
    p.op("mul", {{"x", "audio_signal"}, {"y", p.fp32(1)}}, "mel", "fp32", {1, 160});
    p.output("mel").write(bundle);
}

}  // namespace

NemotronStreamingConfig bandCodedConfig(NemotronChunkSize chunkSize) {
    NemotronStreamingConfig config;
    config.chunkMs = rawValue(chunkSize);
    config.chunkMelFrames = config.chunkMs / 10;
    config.preEncodeCache = 9;
    config.totalMelFrames = config.chunkMelFrames + config.preEncodeCache;
    config.melFeatures = kBandCount;
    config.vocabSize = kBandCount;
    config.blankIdx = kBandBlankId;
    config.encoderDim = kBandCount;
    config.decoderHidden = kBandDecoderHidden;
    config.decoderLayers = kBandDecoderLayers;
    config.cacheChannelShape = {1, 2, 3, 4};
    config.cacheTimeShape = {1, 2, 4, 3};
    return config;
}

void writeNemotronEncoder(const fs::path& bundle, const NemotronTestModelOptions& options) {
    const NemotronStreamingConfig config = bandCodedConfig(options.chunkSize);
    const std::int64_t chunk = config.chunkMelFrames;
    const std::int64_t frames = chunk / kBandFramesPerEncoderFrame;
    BandProgram p;
    p.input("mel", "fp32", {1, kBandCount, config.totalMelFrames}).input("mel_length", "int32", {1});
    p.input("cache_channel", "fp32", config.cacheChannelShape).input("cache_time", "fp32", config.cacheTimeShape);
    p.input("cache_len", "int32", {1});
    const std::string own =
        p.op("slice_by_index",
             {{"x", "mel"}, {"begin", p.ints({0, 0, config.preEncodeCache})},
              {"end", p.ints({1, kBandCount, config.preEncodeCache + chunk})}},
             "chunk_mel", "fp32", {1, kBandCount, chunk});
    const std::string grouped =
        p.op("reshape", {{"x", own}, {"shape", p.ints({1, kBandCount, frames, kBandFramesPerEncoderFrame})}},
             "grouped", "fp32", {1, kBandCount, frames, kBandFramesPerEncoderFrame});
    const std::string mean = options.zeroEncoder ? "band_means" : "encoded";
    p.op("reduce_mean", {{"x", grouped}, {"axes", p.ints({3})}, {"keep_dims", p.constant(Value::boolean(false))}}, mean,
         "fp32", {1, kBandCount, frames});
    if (options.zeroEncoder) p.op("mul", {{"x", mean}, {"y", p.fp32(0)}}, "encoded", "fp32", {1, kBandCount, frames});
    p.op("add", {{"x", "cache_channel"}, {"y", p.fp32(1)}}, "cache_channel_out", "fp32", config.cacheChannelShape);
    p.op("add", {{"x", "cache_time"}, {"y", p.fp32(1)}}, "cache_time_out", "fp32", config.cacheTimeShape);
    p.op("add", {{"x", "cache_len"}, {"y", p.int32(1)}}, "cache_len_out", "int32", {1});
    p.output("encoded").output("cache_channel_out").output("cache_time_out").output("cache_len_out");
    p.write(bundle);
}

void writeNemotronDecoder(const fs::path& bundle) {
    BandProgram p;
    p.input("token", "int32", {1, 1}).input("token_length", "int32", {1});
    bandOneHot(p, "decoder_out");
    bandState(p);
    p.output("decoder_out").output("h_out").output("c_out").write(bundle);
}

void writeNemotronJoint(const fs::path& bundle) {
    BandProgram p;
    p.input("encoder", "fp32", {1, kBandCount, 1}).input("decoder", "fp32", {1, kBandDecoderHidden, 1});
    bandLogits(p, "encoder", "decoder");
    p.output("logits").write(bundle);
}

void writeNemotronDecoderJoint(const fs::path& bundle) {
    BandProgram p;
    p.input("token", "int32", {1, 1}).input("token_length", "int32", {1});
    bandState(p);
    p.input("encoder", "fp32", {1, kBandCount, 1});
    bandLogits(p, "encoder", bandOneHot(p, "decoder_step"));
    p.output("logits").output("h_out").output("c_out").write(bundle);
}

void writeNemotronTokenizer(const fs::path& file) {
    nlohmann::json pieces = nlohmann::json::object();
    const auto& list = bandPieces();
    for (std::size_t id = 0; id < list.size(); ++id) pieces[std::to_string(id)] = list[id];
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << pieces.dump();
}

void writeNemotronMetadata(const fs::path& file, const NemotronStreamingConfig& config) {
    const nlohmann::json metadata = {
        {"sample_rate", config.sampleRate},
        {"mel_features", config.melFeatures},
        {"chunk_mel_frames", config.chunkMelFrames},
        {"chunk_ms", config.chunkMs},
        {"pre_encode_cache", config.preEncodeCache},
        {"total_mel_frames", config.totalMelFrames},
        {"vocab_size", config.vocabSize},
        {"blank_idx", config.blankIdx},
        {"encoder_dim", config.encoderDim},
        {"decoder_hidden", config.decoderHidden},
        {"decoder_layers", config.decoderLayers},
        {"cache_channel_shape", config.cacheChannelShape},
        {"cache_time_shape", config.cacheTimeShape},
    };
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << metadata.dump();
}

void writeNemotronModelSet(const fs::path& folder, const NemotronTestModelOptions& options) {
    fs::create_directories(folder);
    writeBandPreprocessor(folder / names::preprocessorFile);
    writeNemotronEncoder(folder / names::encoderInt8File, options);
    writeNemotronDecoder(folder / names::decoderFile);
    writeNemotronJoint(folder / names::jointFile);
    if (options.writeDecoderJoint) writeNemotronDecoderJoint(folder / names::decoderJointFile);
    writeNemotronTokenizer(folder / names::tokenizer);
    if (options.writeMetadata) writeNemotronMetadata(folder / names::metadata, bandCodedConfig(options.chunkSize));
}

// ---------------------------------------------------------------- Pieces and tones

const std::vector<std::string>& bandPieces() {
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> list{"<unk>"};
        for (int id = 1; id < kBandFirstWordId; ++id) list.push_back("<unused_" + std::to_string(id) + ">");
        for (const auto word : kBandWords) list.push_back("\xE2\x96\x81" + std::string(word));
        return list;
    }();
    return pieces;
}

int bandToken(std::string_view word) {
    const auto found = std::find(kBandWords.begin(), kBandWords.end(), word);
    if (found == kBandWords.end()) throw std::invalid_argument("no band codes the word \"" + std::string(word) + "\"");
    return kBandFirstWordId + static_cast<int>(found - kBandWords.begin());
}

double bandToneFrequency(int token) {
    static const auto bank = AudioMelSpectrogram::createMelFilterbank(512, kBandCount, 16000, 0, 8000);
    const auto& filter = bank.at(static_cast<std::size_t>(token));
    const auto peak = std::max_element(filter.begin(), filter.end()) - filter.begin();
    return 16000.0 * static_cast<double>(peak) / 512.0;
}

BandCodedSpeech& BandCodedSpeech::say(std::string_view word, double startSeconds, double seconds) {
    tones_.push_back({bandToken(word), startSeconds, seconds});
    words_.emplace_back(word);
    return *this;
}

std::string BandCodedSpeech::text() const {
    std::string joined;
    for (const auto& word : words_) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

std::vector<float> BandCodedSpeech::render(std::int64_t sampleCount) const {
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(sampleCount, 0)), 0.0f);
    for (const Tone& tone : tones_) {
        const auto begin = static_cast<std::int64_t>(std::llround(tone.start * 16000));
        const auto end = std::min(sampleCount, static_cast<std::int64_t>(std::llround((tone.start + tone.seconds) * 16000)));
        const double step = 2 * std::numbers::pi * bandToneFrequency(tone.token) / 16000;
        for (std::int64_t k = std::max<std::int64_t>(begin, 0); k < end; ++k) {
            samples[static_cast<std::size_t>(k)] += kBandToneAmplitude * static_cast<float>(std::sin(step * double(k - begin)));
        }
    }
    return samples;
}

}  // namespace sonarith::testmodels
