#include "tools/parakeet_streaming_test_models/UnifiedTestModels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "speech/hub/ModelNames.hpp"
#include "tools/parakeet_test_models/TestProgram.hpp"

namespace sonarith::testmodels {

namespace fs = std::filesystem;
namespace unifiedNames = ModelNames::ParakeetUnified;

namespace {

constexpr std::int64_t kUnifiedBands = 128;
constexpr std::int64_t kUnifiedHidden = 640;
constexpr std::int64_t kUnifiedLayers = 2;
constexpr std::int64_t kUnifiedBlank = 1024;
constexpr std::int64_t kUnifiedGroup = 8;
constexpr std::int64_t kUnifiedFrameSamples = 1280;
constexpr std::int64_t kOfflineWindowSamples = 240000;

constexpr std::array<std::string_view, kUnifiedWordCount> kUnifiedWords = {
    "one",    "two",    "three",   "four",     "five",    "six",     "seven",     "eight",    "nine",     "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty",
};

const std::vector<std::int64_t> kUnifiedStateShape{kUnifiedLayers, 1, kUnifiedHidden};

}  // namespace

void writeUnifiedEncoder(const fs::path& bundle, std::int64_t windowSamples) {
    const std::int64_t melFrames = windowSamples / 160 + 1;
    const std::int64_t frames = melFrames / kUnifiedGroup;
    TestProgram p;
    p.input("mel", "fp32", {1, kUnifiedBands, melFrames}).input("mel_length", "int32", {1});
    const std::string used =
        p.op("slice_by_index",
             {{"x", "mel"}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, kUnifiedBands, frames * kUnifiedGroup})}},
             "used_mel", "fp32", std::vector<std::int64_t>{1, kUnifiedBands, frames * kUnifiedGroup});
    const std::string grouped =
        p.op("reshape", {{"x", used}, {"shape", p.ints({1, kUnifiedBands, frames, kUnifiedGroup})}}, "grouped", "fp32",
             std::vector<std::int64_t>{1, kUnifiedBands, frames, kUnifiedGroup});
    p.op("reduce_mean", {{"x", grouped}, {"axes", p.ints({3})}, {"keep_dims", p.boolean(false)}}, "encoder", "fp32",
         std::vector<std::int64_t>{1, kUnifiedBands, frames});
    const std::string rounded =
        p.op("add", {{"x", "mel_length"}, {"y", p.int32(kUnifiedGroup - 1)}}, "rounded_length", "int32", {1});
    p.op("floor_div", {{"x", rounded}, {"y", p.int32(kUnifiedGroup)}}, "encoder_length", "int32", {1});
    p.output("encoder");
    p.output("encoder_length");
    p.write(bundle);
}

void writeUnifiedDecoder(const fs::path& bundle, bool sameWord) {
    TestProgram p;
    p.input("targets", "int32", {1, 1}).input("target_length", "int32", {1});
    p.input("h_in", "fp32", kUnifiedStateShape).input("c_in", "fp32", kUnifiedStateShape);
    const std::string isBlank =
        p.op("equal", {{"x", "targets"}, {"y", p.int32(kUnifiedBlank)}}, "is_blank", "bool", {1, 1});
    const std::string isRearm =
        p.op("greater_equal", {{"x", "targets"}, {"y", p.int32(kUnifiedRearmBase)}}, "is_rearm", "bool", {1, 1});
    const std::string wordNext =
        p.op("add", {{"x", "targets"}, {"y", p.int32(kUnifiedRearmBase)}}, "rearm_of_word", "int32", {1, 1});
    std::string rearmNext;
    if (sameWord) {
        rearmNext = p.op("mul", {{"x", "targets"}, {"y", p.int32(0)}}, "zero_token", "int32", {1, 1});
        rearmNext = p.op("add", {{"x", rearmNext}, {"y", p.int32(1)}}, "word_after_rearm", "int32", {1, 1});
    } else {
        const std::string word = p.op("sub", {{"x", "targets"}, {"y", p.int32(kUnifiedRearmBase)}}, "rearmed_word",
                                      "int32", {1, 1});
        const std::string rounds =
            p.op("floor_div", {{"x", word}, {"y", p.int32(kUnifiedWordCount)}}, "rounds", "int32", {1, 1});
        const std::string whole =
            p.op("mul", {{"x", rounds}, {"y", p.int32(kUnifiedWordCount)}}, "whole_rounds", "int32", {1, 1});
        const std::string rest = p.op("sub", {{"x", word}, {"y", whole}}, "word_in_round", "int32", {1, 1});
        rearmNext = p.op("add", {{"x", rest}, {"y", p.int32(1)}}, "word_after_rearm", "int32", {1, 1});
    }
    const std::string notBlank =
        p.op("select", {{"cond", isRearm}, {"a", rearmNext}, {"b", wordNext}}, "successor_of_token", "int32", {1, 1});
    const std::string successor =
        p.op("select", {{"cond", isBlank}, {"a", p.int32(1)}, {"b", notBlank}}, "successor", "int32", {1, 1});
    const std::string index =
        p.op("range_1d", {{"end", p.int32(kUnifiedHidden)}, {"start", p.int32(0)}, {"step", p.int32(1)}},
             "hidden_index", "int32", {kUnifiedHidden});
    const std::string hot = p.op("equal", {{"x", index}, {"y", successor}}, "is_successor", "bool", {1, kUnifiedHidden});
    const std::string row =
        p.op("select", {{"cond", hot}, {"a", p.fp32(1)}, {"b", p.fp32(0)}}, "one_hot", "fp32", {1, kUnifiedHidden});
    p.op("reshape", {{"x", row}, {"shape", p.ints({1, kUnifiedHidden, 1})}}, "decoder", "fp32", {1, kUnifiedHidden, 1});
    p.op("add", {{"x", "h_in"}, {"y", p.fp32(0)}}, "h_out", "fp32", kUnifiedStateShape);
    p.op("add", {{"x", "c_in"}, {"y", p.fp32(1)}}, "c_out", "fp32", kUnifiedStateShape);
    p.output("decoder");
    p.output("h_out");
    p.output("c_out");
    p.write(bundle);
}

void writeUnifiedJointDecision(const fs::path& bundle) {
    TestProgram p;
    p.input("encoder_step", "fp32", {1, kUnifiedBands, 1}).input("decoder_step", "fp32", {1, kUnifiedHidden, 1});
    const std::string level =
        p.op("reduce_max", {{"x", "encoder_step"}, {"axes", p.ints({1, 2})}, {"keep_dims", p.boolean(false)}},
             "frame_level", "fp32", {1});
    const std::string loud = p.op("greater", {{"x", level}, {"y", p.fp32(0.5)}}, "is_loud", "bool", {1});
    const std::string picked =
        p.op("reduce_argmax", {{"x", "decoder_step"}, {"axis", p.int32(1)}, {"keep_dims", p.boolean(false)}},
             "picked", "int32", {1, 1});
    const std::string successor =
        p.op("reshape", {{"x", picked}, {"shape", p.ints({1})}}, "successor", "int32", {1});
    const std::string isWord =
        p.op("less", {{"x", successor}, {"y", p.int32(kUnifiedRearmBase)}}, "is_word", "bool", {1});
    const std::string wordNow = p.op("logical_and", {{"x", loud}, {"y", isWord}}, "word_now", "bool", {1});
    const std::string quiet = p.op("logical_not", {{"x", loud}}, "is_quiet", "bool", {1});
    const std::string isRearm = p.op("logical_not", {{"x", isWord}}, "is_rearm", "bool", {1});
    const std::string rearmNow = p.op("logical_and", {{"x", quiet}, {"y", isRearm}}, "rearm_now", "bool", {1});
    const std::string emit = p.op("logical_or", {{"x", wordNow}, {"y", rearmNow}}, "emit", "bool", {1});
    p.op("select", {{"cond", emit}, {"a", successor}, {"b", p.int32(kUnifiedBlank)}}, "token_id", "int32", {1});
    const std::string zero = p.op("mul", {{"x", level}, {"y", p.fp32(0)}}, "zero_prob", "fp32", {1});
    p.op("add", {{"x", zero}, {"y", p.fp32(kUnifiedTokenProb)}}, "token_prob", "fp32", {1});
    p.output("token_id");
    p.output("token_prob");
    p.write(bundle);
}

void writeUnifiedVocabulary(const fs::path& file, bool sameWord) {
    nlohmann::json pieces = nlohmann::json::object();
    pieces["0"] = "<unk>";
    if (sameWord) {
        pieces["1"] = "\xE2\x96\x81go";
    } else {
        for (int k = 1; k <= kUnifiedWordCount; ++k) pieces[std::to_string(k)] = "\xE2\x96\x81" + unifiedWord(k);
    }
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << pieces.dump();
}

void writeUnifiedModelSet(const fs::path& folder, const UnifiedTestModelOptions& options) {
    fs::create_directories(folder);
    for (const UnifiedEncoderPrecision precision : options.precisions) {
        for (const UnifiedConfig& context : options.streamingContexts) {
            writeUnifiedEncoder(folder / unifiedNames::streamingEncoderFile(precision, context.contextSuffix()),
                                context.windowSamples());
        }
        if (options.offlineEncoders) {
            writeUnifiedEncoder(folder / unifiedNames::offlineEncoderFile(precision), kOfflineWindowSamples);
        }
    }
    writeUnifiedDecoder(folder / unifiedNames::decoderFile, options.sameWord);
    writeUnifiedJointDecision(folder / unifiedNames::jointDecisionFile);
    writeUnifiedVocabulary(folder / unifiedNames::vocab, options.sameWord);
    std::ofstream(folder / unifiedNames::metadata, std::ios::binary) << R"({"model":"burst-script"})";
}

std::string unifiedWord(int index) {
    if (index < 1 || index > kUnifiedWordCount) throw std::invalid_argument("no word " + std::to_string(index));
    return std::string(kUnifiedWords[static_cast<std::size_t>(index - 1)]);
}

// ---------------------------------------------------------------- Bursts

BurstScript& BurstScript::burstAt(std::int64_t frame) {
    frames_.insert(std::upper_bound(frames_.begin(), frames_.end(), frame), frame);
    return *this;
}

BurstScript& BurstScript::burstsEvery(std::int64_t first, std::int64_t every, std::int64_t endFrame) {
    for (std::int64_t frame = first; frame < endFrame; frame += every) burstAt(frame);
    return *this;
}

std::string BurstScript::text() const {
    std::string joined;
    for (std::size_t k = 0; k < frames_.size(); ++k) {
        if (k > 0) joined += ' ';
        joined += unifiedWord(static_cast<int>(k % kUnifiedWordCount) + 1);
    }
    return joined;
}

std::vector<float> BurstScript::render(std::int64_t sampleCount, double sampleRate) const {
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(sampleCount, 0)), 0.0f);
    const double seconds = double(kBurstSamples) / 16000.0;
    const auto length = static_cast<std::int64_t>(std::llround(seconds * sampleRate));
    const double step = 2 * std::numbers::pi * 1000.0 / sampleRate;
    for (const std::int64_t frame : frames_) {
        const double centre = (double(frame) + 0.5) * double(kUnifiedFrameSamples) / 16000.0;
        const auto begin = static_cast<std::int64_t>(std::llround((centre - seconds / 2) * sampleRate));
        for (std::int64_t k = 0; k < length; ++k) {
            const std::int64_t at = begin + k;
            if (at < 0 || at >= sampleCount) continue;
            // A raised-cosine envelope keeps the tone's energy in its own band.
            const double envelope = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(k) / double(length));
            samples[static_cast<std::size_t>(at)] = static_cast<float>(0.5 * envelope * std::sin(step * double(k)));
        }
    }
    return samples;
}

}  // namespace sonarith::testmodels
