#pragma once
// The program pieces of the band-coded Nemotron models, shared by the
// English and the multilingual generators (see NemotronTestModels.hpp for
// the arithmetic they implement).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLProgramBuilder.hpp"
#include "tools/nemotron_test_models/NemotronTestModels.hpp"

namespace sonarith::testmodels {

inline constexpr int kBandFramesPerEncoderFrame = 8;
inline constexpr int kBandDecoderLayers = 2;
inline const std::vector<std::int64_t> kBandStateShape{kBandDecoderLayers, 1, kBandDecoderHidden};

// One function of a bundle, with constants named as they are made.
class BandProgram {
public:
    using Value = platform::MLProgramBuilder::Value;

    explicit BandProgram(const std::string& opset = "ios17") : main_(builder_.function("main", opset)) {}

    BandProgram& input(const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape) {
        main_.input(name, dtype, dims(shape));
        return *this;
    }
    BandProgram& state(const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape) {
        main_.state(name, dtype, shape);
        return *this;
    }
    std::string constant(Value value) {
        // Appended, not concatenated: GCC 12 at -O3 misreads "c" + text as an overlapping copy.
        std::string name = "c";
        name += std::to_string(constants_++);
        main_.constant(name, std::move(value));
        return name;
    }
    std::string ints(std::vector<std::int64_t> values) { return constant(Value::ints(std::move(values))); }
    std::string fp32(double value) { return constant(Value::scalar("fp32", value)); }
    std::string int32(double value) { return constant(Value::scalar("int32", value)); }

    std::string op(const std::string& type,
                   std::vector<std::pair<std::string, platform::MLProgramBuilder::Argument>> arguments,
                   const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape) {
        main_.op(type, std::move(arguments), platform::MLProgramBuilder::Output{name, dtype, dims(shape)});
        return name;
    }
    BandProgram& output(const std::string& name) {
        main_.output(name);
        return *this;
    }
    // The bundle with the compiled-model marker the model hub checks for.
    void write(const std::filesystem::path& bundle) {
        builder_.write(bundle);
        std::ofstream(bundle / "coremldata.bin", std::ios::binary) << "compiled";
    }

private:
    static std::vector<std::string> dims(const std::vector<std::int64_t>& shape) {
        std::vector<std::string> text;
        for (const auto d : shape) text.push_back(std::to_string(d));
        return text;
    }

    platform::MLProgramBuilder builder_;
    platform::MLProgramBuilder::Function& main_;
    int constants_ = 0;
};

// "decoder_out" [1, 640, 1]: the one-hot of "token".
inline std::string bandOneHot(BandProgram& p, const std::string& name) {
    const std::string index =
        p.op("range_1d", {{"end", p.int32(kBandDecoderHidden)}, {"start", p.int32(0)}, {"step", p.int32(1)}},
             "hidden_index", "int32", {kBandDecoderHidden});
    const std::string hot = p.op("equal", {{"x", index}, {"y", "token"}}, "is_token", "bool", {1, kBandDecoderHidden});
    const std::string row = p.op("select", {{"cond", hot}, {"a", p.fp32(1)}, {"b", p.fp32(0)}}, "one_hot", "fp32",
                                 {1, kBandDecoderHidden});
    return p.op("reshape", {{"x", row}, {"shape", p.ints({1, kBandDecoderHidden, 1})}}, name, "fp32",
                {1, kBandDecoderHidden, 1});
}

inline void bandState(BandProgram& p) {
    p.input("h_in", "fp32", kBandStateShape).input("c_in", "fp32", kBandStateShape);
    p.op("add", {{"x", "h_in"}, {"y", p.fp32(0)}}, "h_out", "fp32", kBandStateShape);
    p.op("add", {{"x", "c_in"}, {"y", p.fp32(1)}}, "c_out", "fp32", kBandStateShape);
}

// "logits" [1, 1, 1, 129] from an encoder frame [1, 128, 1] and a one-hot of the token fed.
inline void bandLogits(BandProgram& p, const std::string& encoder, const std::string& oneHot,
                       const std::string& name = "logits") {
    const std::string fed =
        p.op("slice_by_index", {{"x", oneHot}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, kBandCount, 1})}},
             "fed_token", "fp32", {1, kBandCount, 1});
    const std::string penalty = p.op("mul", {{"x", fed}, {"y", p.fp32(100)}}, "penalty", "fp32", {1, kBandCount, 1});
    const std::string scores = p.op("sub", {{"x", encoder}, {"y", penalty}}, "scores", "fp32", {1, kBandCount, 1});
    const std::string blank = p.constant(BandProgram::Value::floats({1, 1, 1}, {kBandBlankLogit}));
    const std::string joined =
        p.op("concat", {{"values", std::vector<std::string>{scores, blank}}, {"axis", p.int32(1)}}, "joined", "fp32",
             {1, kBandCount + 1, 1});
    p.op("reshape", {{"x", joined}, {"shape", p.ints({1, 1, 1, kBandCount + 1})}}, name, "fp32",
         {1, 1, 1, kBandCount + 1});
}

// `name` [1, 128, T]: the chunk's own mel frames of "mel" (past the
// `carried` frames) averaged in groups of 8.
inline std::string bandEncoded(BandProgram& p, std::int64_t carried, std::int64_t chunk, const std::string& name) {
    const std::int64_t frames = chunk / kBandFramesPerEncoderFrame;
    const std::string own =
        p.op("slice_by_index",
             {{"x", "mel"}, {"begin", p.ints({0, 0, carried})}, {"end", p.ints({1, kBandCount, carried + chunk})}},
             "chunk_mel", "fp32", {1, kBandCount, chunk});
    const std::string grouped =
        p.op("reshape", {{"x", own}, {"shape", p.ints({1, kBandCount, frames, kBandFramesPerEncoderFrame})}},
             "grouped", "fp32", {1, kBandCount, frames, kBandFramesPerEncoderFrame});
    return p.op("reduce_mean",
                {{"x", grouped}, {"axes", p.ints({3})}, {"keep_dims", p.constant(BandProgram::Value::boolean(false))}},
                name, "fp32", {1, kBandCount, frames});
}

}  // namespace sonarith::testmodels
