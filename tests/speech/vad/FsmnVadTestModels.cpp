#include "tests/speech/vad/FsmnVadTestModels.hpp"

#include <fstream>
#include <string>

#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/hub/ModelNames.hpp"

namespace sonarith::testing {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

void finish(const MLProgramBuilder& builder, const fs::path& bundle) {
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);  // what the hub's layout check looks for
}

}  // namespace

void writeFsmnPreprocessorBundle(const fs::path& bundle, std::int64_t samplesPerFrame) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("waveform", "fp32", {"1", "n"});
    main.constant("frame_shape", Value::ints({1, -1, samplesPerFrame}));
    main.constant("frame_axis", Value::ints({2}));
    main.constant("keep", Value::boolean(true));
    main.constant("unscale", Value::scalar("fp32", 1.0 / 32768.0));
    main.constant("reps", Value::ints({1, 1, 400}));
    main.op("reshape", {{"x", "waveform"}, {"shape", "frame_shape"}},
            {"frames", "fp32", {"1", "?", std::to_string(samplesPerFrame)}});
    main.op("abs", {{"x", "frames"}}, {"magnitude", "fp32", {"1", "?", std::to_string(samplesPerFrame)}});
    main.op("reduce_mean", {{"x", "magnitude"}, {"axes", "frame_axis"}, {"keep_dims", "keep"}},
            {"scaled_level", "fp32", {"1", "?", "1"}});
    main.op("mul", {{"x", "scaled_level"}, {"y", "unscale"}}, {"level", "fp32", {"1", "?", "1"}});
    main.op("tile", {{"x", "level"}, {"reps", "reps"}}, {"features", "fp32", {"1", "?", "400"}});
    main.output("features");
    finish(builder, bundle);
}

void writeFsmnScorerBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("feats", "fp32", {"1", "b", "400"});
    main.constant("feature_axis", Value::ints({2}));
    main.constant("keep", Value::boolean(true));
    main.constant("zero", Value::scalar("fp32", 0));
    main.constant("one", Value::scalar("fp32", 1));
    main.constant("class_axis", Value::scalar("int32", 2));
    main.op("reduce_mean", {{"x", "feats"}, {"axes", "feature_axis"}, {"keep_dims", "keep"}},
            {"level", "fp32", {"1", "b", "1"}});
    main.op("clip", {{"x", "level"}, {"alpha", "zero"}, {"beta", "one"}}, {"speech", "fp32", {"1", "b", "1"}});
    main.op("sub", {{"x", "one"}, {"y", "speech"}}, {"silence", "fp32", {"1", "b", "1"}});
    main.op("concat", {{"values", std::vector<std::string>{"silence", "speech"}}, {"axis", "class_axis"}},
            {"scores", "fp32", {"1", "b", "2"}});
    main.output("scores");
    finish(builder, bundle);
}

void writeFsmnModelFolder(const fs::path& folder) {
    writeFsmnPreprocessorBundle(folder / std::string(ModelNames::FsmnVad::preprocessorFile));
    writeFsmnScorerBundle(folder / std::string(ModelNames::FsmnVad::scorerFile));
}

std::vector<float> frameLevelSignal(const std::vector<float>& frameLevels) {
    std::vector<float> samples;
    samples.reserve(frameLevels.size() * 160);
    for (const float level : frameLevels) samples.insert(samples.end(), 160, level);
    return samples;
}

}  // namespace sonarith::testing
