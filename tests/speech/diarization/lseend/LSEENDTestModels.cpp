#include "tests/speech/diarization/lseend/LSEENDTestModels.hpp"

#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

namespace sonarith::testing {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

constexpr double lseendLevelBias = 2.0;
constexpr double gain = 4.0;
constexpr int bandsPerGroup = 5;

std::vector<std::string> lseendDims(const std::vector<std::int64_t>& shape) {
    std::vector<std::string> texts;
    for (const auto value : shape) texts.push_back(std::to_string(value));
    return texts;
}

}  // namespace

LSEENDMetadata lseendTestMetadata() {
    LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 4;
    m.sampleRate = 8000;
    m.maxNspks = 4;
    m.hopLength = 80;
    m.winLength = 200;
    m.nMels = 23;
    m.contextSize = 7;
    m.subsampling = 10;
    m.convDelay = 3;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 1;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

std::string lseendConfigText(const LSEENDMetadata& m, std::optional<std::string> droppedKey) {
    const std::vector<std::pair<std::string, std::pair<std::string, nlohmann::json>>> keys = {
        {"chunkSize", {"chunk_size", m.chunkSize}},
        {"frameDurationSeconds", {"frame_duration_seconds", double(m.frameDurationSeconds)}},
        {"maxSpeakers", {"max_speakers", m.maxSpeakers}},
        {"sampleRate", {"sample_rate", m.sampleRate}},
        {"maxNspks", {"max_nspks", m.maxNspks}},
        {"hopLength", {"hop_length", m.hopLength}},
        {"winLength", {"win_length", m.winLength}},
        {"nMels", {"n_mels", m.nMels}},
        {"contextSize", {"context_size", m.contextSize}},
        {"subsampling", {"subsampling", m.subsampling}},
        {"convDelay", {"conv_delay", m.convDelay}},
        {"nUnits", {"n_units", m.nUnits}},
        {"nHeads", {"n_heads", m.nHeads}},
        {"encNLayers", {"enc_n_layers", m.encNLayers}},
        {"decNLayers", {"dec_n_layers", m.decNLayers}},
        {"convKernelSize", {"conv_kernel_size", m.convKernelSize}},
    };
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [camel, snake] : keys) {
        if (camel != droppedKey) object[snake.first] = snake.second;
    }
    return object.dump();
}

void writeLSEENDBundle(const fs::path& bundle, const LSEENDMetadata& m,
                       const std::map<std::string, std::string>& creatorDefined) {
    const std::int64_t head = m.headDim();
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> states = {
        {"enc_kv", {m.encNLayers, 1, m.nHeads, head, head}},
        {"enc_scale", {m.encNLayers, 1}},
        {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}},
        {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
        {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, head, head}},
        {"dec_scale", {m.decNLayers, 1}},
    };
    const std::int64_t chunk = m.chunkSize;
    const std::int64_t sub = m.subsampling;
    const std::int64_t bands = m.nMels;
    const std::int64_t speakers = m.maxSpeakers;

    MLProgramBuilder builder;
    builder.metadata.creatorDefined = creatorDefined;
    auto& main = builder.function("main", "ios17");
    main.input("features", "fp32", lseendDims({1, m.melFrames(), bands}));
    for (const auto& [name, shape] : states) main.input(name, "fp32", lseendDims(shape));
    main.input("valid_mask", "fp32", lseendDims({chunk}));

    // The last chunk × subsampling frames of the input.
    const std::int64_t first = m.melFrames() - chunk * sub;
    main.constant("own_begin", Value::ints({0, first, 0}));
    main.constant("own_end", Value::ints({1, first + chunk * sub, bands}));
    main.op("slice_by_index", {{"x", "features"}, {"begin", "own_begin"}, {"end", "own_end"}},
            {"own", "fp32", lseendDims({1, chunk * sub, bands})});
    main.constant("split_shape", Value::ints({1, chunk, sub, bands}));
    main.op("reshape", {{"x", "own"}, {"shape", "split_shape"}}, {"split", "fp32", lseendDims({1, chunk, sub, bands})});
    main.constant("frame_axis", Value::ints({2}));
    main.constant("keep", Value::boolean(false));
    main.op("reduce_mean", {{"x", "split"}, {"axes", "frame_axis"}, {"keep_dims", "keep"}},
            {"means", "fp32", lseendDims({1, chunk, bands})});
    std::vector<double> weight(std::size_t(speakers * bands), 0.0);
    std::vector<double> bias(std::size_t(speakers), -lseendLevelBias);
    // The group's mean above the frame's mean over all bands, so a level
    // change that moves every band alike does not count as speech.
    for (std::int64_t k = 0; k < speakers; ++k) {
        for (std::int64_t b = 0; b < bands; ++b) weight[std::size_t(k * bands + b)] = -gain / double(bands);
        for (int j = 1; j <= bandsPerGroup; ++j) {
            const std::int64_t band = bandsPerGroup * k + j;
            if (band < bands) weight[std::size_t(k * bands + band)] += gain / bandsPerGroup;
        }
    }
    main.constant("weight", Value::floats({speakers, bands}, weight));
    main.constant("bias", Value::floats({speakers}, bias));
    main.op("linear", {{"x", "means"}, {"weight", "weight"}, {"bias", "bias"}},
            {"scores", "fp32", lseendDims({1, chunk, speakers})});
    main.op("sigmoid", {{"x", "scores"}}, {"activity", "fp32", lseendDims({1, chunk, speakers})});
    main.constant("mask_shape", Value::ints({1, chunk, 1}));
    main.op("reshape", {{"x", "valid_mask"}, {"shape", "mask_shape"}}, {"mask", "fp32", lseendDims({1, chunk, 1})});
    main.op("mul", {{"x", "activity"}, {"y", "mask"}}, {"probs", "fp32", lseendDims({1, chunk, speakers})});
    main.output("probs");

    main.constant("one", Value::scalar("fp32", 1.0));
    for (const auto& [name, shape] : states) {
        main.op("add", {{"x", name}, {"y", "one"}}, {name + "_new", "fp32", lseendDims(shape)});
        main.output(name + "_new");
    }
    builder.write(bundle);
}

double lseendToneFrequency(int speaker) {
    const LSEENDMetadata m = lseendTestMetadata();
    const auto filterbank = AudioMelSpectrogram::createMelFilterbank(int(m.nFFT()), int(m.nMels), int(m.sampleRate),
                                                                     0.0f, float(m.sampleRate) / 2);
    const auto& band = filterbank[std::size_t(bandsPerGroup * speaker + 3)];
    std::size_t peak = 0;
    for (std::size_t bin = 1; bin < band.size(); ++bin) {
        if (band[bin] > band[peak]) peak = bin;
    }
    return double(peak) * double(m.sampleRate) / double(m.nFFT());
}

std::vector<float> lseendTone(int speaker, double seconds) {
    std::vector<float> samples(std::size_t(std::llround(seconds * 8000)), 0.0f);
    if (speaker < 0) return samples;
    const double frequency = lseendToneFrequency(speaker);
    // A little noise keeps the window's leakage below every band's floor.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double dither = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.04;
        samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / 8000) + dither);
    }
    return samples;
}

}  // namespace sonarith::testing
