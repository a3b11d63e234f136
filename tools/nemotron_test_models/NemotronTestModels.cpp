#include "tools/nemotron_test_models/NemotronTestModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/ml/MLProgramBuilder.hpp"
#include "tools/nemotron_test_models/BandCodedPrograms.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/hub/ModelNames.hpp"

namespace sonarith::testmodels {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = BandProgram::Value;

namespace {

namespace names = ModelNames::NemotronStreaming;

constexpr std::array<std::string_view, 28> kBandWords = {
    "hello", "world", "this", "is",    "a",    "test",  "of",    "streaming", "speech", "on",
    "the",   "device", "with", "tones", "for", "every", "word",  "and",       "some",   "more",
    "quick", "brown", "fox",  "jumps", "over", "lazy",  "dog",   "end",
};
static_assert(kBandFirstWordId + kBandWords.size() == kBandCount);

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
    BandProgram p;
    p.input("mel", "fp32", {1, kBandCount, config.totalMelFrames}).input("mel_length", "int32", {1});
    p.input("cache_channel", "fp32", config.cacheChannelShape).input("cache_time", "fp32", config.cacheTimeShape);
    p.input("cache_len", "int32", {1});
    if (options.zeroEncoder) {
        const std::string means = bandEncoded(p, config.preEncodeCache, chunk, "band_means");
        p.op("mul", {{"x", means}, {"y", p.fp32(0)}}, "encoded", "fp32", {1, kBandCount, chunk / kBandFramesPerEncoderFrame});
    } else {
        bandEncoded(p, config.preEncodeCache, chunk, "encoded");
    }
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
