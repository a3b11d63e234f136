// Bundles written by the builder: weights in the blob file, compressed
// constants, states, output backings, descriptions, functions and the
// failures of damaged bundles.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "MLTestSupport.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "tests/support/TempState.hpp"

namespace platform {
namespace {

using B = MLProgramBuilder;
using testing::makeArray;
using testing::valuesOf;

std::shared_ptr<MLFeatureProvider> predict(const MLModel& model, std::map<std::string, std::shared_ptr<MLMultiArray>> inputs,
                                           const MLPredictionOptions& options = {}) {
    std::map<std::string, MLFeatureValue> features;
    for (auto& [name, array] : inputs) features[name] = MLFeatureValue::fromMultiArray(array);
    return model.prediction(MLDictionaryFeatureProvider(features), options);
}

std::vector<double> output(const MLFeatureProvider& provider, const std::string& name) {
    auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) return {};
    return valuesOf(*value->multiArrayValue());
}

MLModelError::Case loadFailure(const std::filesystem::path& bundle, MLModelConfiguration configuration = {}) {
    try {
        (void)MLModel::load(bundle, configuration);
    } catch (const MLModelError& e) {
        EXPECT_FALSE(e.description().empty());
        return e.errorCase();
    }
    ADD_FAILURE() << "the bundle loaded";
    return MLModelError::Case::invalidArray;
}

class Bundles : public ::testing::Test {
protected:
    std::filesystem::path path(const std::string& name) const { return state_.root() / name; }

    // y = linear(x, W) + 0 with W stored in the blob file.
    B linearModel(const std::string& dtype = "fp32") const {
        B builder;
        auto& f = builder.function("main", "ios17");
        f.input("x", dtype, B::dims({1, 2}));
        f.constant("w", B::Value::tensor(dtype, {3, 2}, {1, 0.5, -0.25, 2, 1.5, 1}), true);
        f.op("linear", {{"x", "x"}, {"weight", "w"}}, {"y", dtype, B::dims({1, 3})});
        f.output("y");
        return builder;
    }

    tolvane::testing::TempState state_;
};

TEST_F(Bundles, WeightsInTheBlobFileAnswerExactlyInBothPrecisions) {
    for (const std::string dtype : {"fp32", "fp16"}) {
        SCOPED_TRACE(dtype);
        const auto bundle = path(dtype + ".mlmodelc");
        linearModel(dtype).write(bundle);
        auto model = MLModel::load(bundle);
        auto result = predict(*model, {{"x", makeArray({1, 2}, {2, 4})}});
        EXPECT_EQ(output(*result, "y"), (std::vector<double>{4, 7.5, 7}));
        const auto array = result->featureValue("y")->multiArrayValue();
        EXPECT_EQ(array->dataType(), dtype == "fp16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
    }
}

TEST_F(Bundles, StridedAndPaddedInputArraysAreReadThroughTheirStrides) {
    const auto bundle = path("m.mlmodelc");
    linearModel().write(bundle);
    auto model = MLModel::load(bundle);
    // [1, 2] in memory padded to 16 elements per row, plus a half-precision copy.
    alignas(64) float memory[16] = {2, 4};
    auto padded = std::make_shared<MLMultiArray>(memory, std::vector<std::int64_t>{1, 2}, MLMultiArrayDataType::float32,
                                                 std::vector<std::int64_t>{16, 1});
    auto half = makeArray({1, 2}, {2, 4}, MLMultiArrayDataType::float16);
    auto ints = makeArray({1, 2}, {2, 4}, MLMultiArrayDataType::int32);
    for (const auto& array : {padded, half, ints}) {
        EXPECT_EQ(output(*predict(*model, {{"x", array}}), "y"), (std::vector<double>{4, 7.5, 7}));
    }
}

TEST_F(Bundles, CompressedConstantsExpandWhenLoaded) {
    struct Case {
        std::string name;
        std::string opset;
        std::function<void(B::Function&)> weight;  // defines "w" as fp32 [2, 2]
    };
    const std::vector<Case> cases{
        {"int8 affine dequantisation per row", "ios16",
         [](B::Function& f) {
             f.constant("q", B::Value::tensor("int8", {2, 2}, {-2, 0, 2, 4}), true);
             f.constant("zp", B::Value::tensor("int8", {2}, {0, 2}));
             f.constant("scale", B::Value::tensor("fp32", {2}, {0.5, 0.25}));
             f.constant("axis", B::Value::scalar("int32", 0));
             f.op("constexpr_affine_dequantize", {{"quantized_data", "q"}, {"zero_point", "zp"}, {"scale", "scale"}, {"axis", "axis"}},
                  {"w", "fp32", B::dims({2, 2})});
         }},
        {"palette with packed 2-bit indices", "ios16",
         [](B::Function& f) {
             // Entries 3, 0, 1, 2 → -1, 0, 0, 0.5 with the palette below.
             f.constant("lut", B::Value::tensor("fp32", {4}, {0, 0.5, 2, -1}));
             f.constant("idx", B::Value::tensor("uint8", {1}, {3 | (0 << 2) | (0 << 4) | (1 << 6)}), true);
             f.constant("shape", B::Value::tensor("uint32", {2}, {2, 2}));
             f.op("constexpr_lut_to_dense", {{"lut", "lut"}, {"indices", "idx"}, {"shape", "shape"}}, {"w", "fp32", B::dims({2, 2})});
         }},
        {"blockwise shift and scale of int4 data", "ios18",
         [](B::Function& f) {
             f.constant("data", B::Value::tensor("int4", {2, 2}, {-1, 0, 1, 3}), true);
             f.constant("scale", B::Value::tensor("fp32", {2, 1}, {1, 0.25}));
             f.constant("offset", B::Value::tensor("int4", {2, 1}, {0, 1}));
             f.op("constexpr_blockwise_shift_scale", {{"data", "data"}, {"scale", "scale"}, {"offset", "offset"}},
                  {"w", "fp32", B::dims({2, 2})});
         }},
        {"palette with blockwise uint4 indices", "ios18",
         [](B::Function& f) {
             f.constant("idx", B::Value::tensor("uint4", {2, 2}, {0, 1, 1, 2}), true);
             f.constant("lut", B::Value::tensor("fp32", {1, 1, 3, 1}, {-1, 0, 0.5}));
             f.op("constexpr_lut_to_dense", {{"indices", "idx"}, {"lut", "lut"}}, {"w", "fp32", B::dims({2, 2})});
         }},
    };
    // Every case yields w = [[-1, 0], [0, 0.5]], so linear([1, 2]) = [-1, 1].
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        B builder;
        auto& f = builder.function("main", c.opset);
        f.input("x", "fp32", B::dims({1, 2}));
        c.weight(f);
        f.op("linear", {{"x", "x"}, {"weight", "w"}}, {"y", "fp32", B::dims({1, 2})});
        f.output("y");
        const auto bundle = path(std::string("c").append(std::to_string(index++)).append(".mlmodelc"));
        builder.write(bundle);
        auto model = MLModel::load(bundle);
        EXPECT_EQ(output(*predict(*model, {{"x", makeArray({1, 2}, {1, 2})}}), "y"), (std::vector<double>{-1, 1}));
    }
}

TEST_F(Bundles, OutputBackingsAreWrittenInPlace) {
    // A decoder-style step: h_out = h_in + 1, fed back through the caller's own array.
    B builder;
    auto& f = builder.function("main", "ios17");
    f.input("h_in", "fp32", B::dims({1, 2}));
    f.constant("one", B::Value::scalar("fp32", 1));
    f.op("add", {{"x", "h_in"}, {"y", "one"}}, {"h_out", "fp32", B::dims({1, 2})});
    f.output("h_out");
    const auto bundle = path("decoder.mlmodelc");
    builder.write(bundle);
    auto model = MLModel::load(bundle);

    auto state = makeArray({1, 2}, {0, 10});
    MLPredictionOptions options;
    options.outputBackings["h_out"] = state;
    for (int step = 0; step < 3; ++step) {
        auto result = predict(*model, {{"h_in", state}}, options);
        EXPECT_EQ(result->featureValue("h_out")->multiArrayValue().get(), state.get());
    }
    EXPECT_EQ(valuesOf(*state), (std::vector<double>{3, 13}));

    // A padded half-precision backing is written through its own strides.
    alignas(64) std::uint16_t memory[32] = {};
    auto halfBacking = std::make_shared<MLMultiArray>(memory, std::vector<std::int64_t>{1, 2}, MLMultiArrayDataType::float16,
                                                      std::vector<std::int64_t>{16, 1});
    options.outputBackings["h_out"] = halfBacking;
    (void)predict(*model, {{"h_in", makeArray({1, 2}, {0.5, 1})}}, options);
    EXPECT_EQ(valuesOf(*halfBacking), (std::vector<double>{1.5, 2}));

    options.outputBackings["h_out"] = makeArray({1, 3}, {0, 0, 0});
    try {
        (void)predict(*model, {{"h_in", state}}, options);
        ADD_FAILURE() << "a backing of the wrong shape was accepted";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.errorCase(), MLModelError::Case::invalidInput);
    }
}

TEST_F(Bundles, AFrameCodedJointNetworkWritesItsDecisionIntoBackings) {
    // The joint step of a frame-coded recognizer: the token is ten times the
    // level of the encoder frame, so constant audio levels map to known tokens.
    B builder;
    auto& f = builder.function("main", "ios17");
    f.input("encoder_step", "fp32", B::dims({1, 4, 1}));
    f.input("decoder_step", "fp32", B::dims({1, 4, 1}));
    f.constant("axes", B::Value::ints({1}));
    f.constant("keep", B::Value::boolean(true));
    f.constant("ten", B::Value::scalar("fp32", 10));
    f.constant("zero", B::Value::scalar("fp32", 0));
    f.constant("int32", B::Value::string("int32"));
    f.op("reduce_mean", {{"x", "encoder_step"}, {"axes", "axes"}, {"keep_dims", "keep"}}, {"level", "fp32", B::dims({1, 1, 1})});
    f.op("mul", {{"x", "level"}, {"y", "ten"}}, {"scaled", "fp32", B::dims({1, 1, 1})});
    f.op("round", {{"x", "scaled"}}, {"rounded", "fp32", B::dims({1, 1, 1})});
    f.op("cast", {{"x", "rounded"}, {"dtype", "int32"}}, {"token_id", "int32", B::dims({1, 1, 1})});
    f.op("reduce_max", {{"x", "decoder_step"}, {"axes", "axes"}, {"keep_dims", "keep"}}, {"token_prob", "fp32", B::dims({1, 1, 1})});
    f.op("mul", {{"x", "token_prob"}, {"y", "zero"}}, {"none", "fp32", B::dims({1, 1, 1})});
    f.op("cast", {{"x", "none"}, {"dtype", "int32"}}, {"duration", "int32", B::dims({1, 1, 1})});
    f.output("token_id").output("token_prob").output("duration");
    const auto bundle = path("joint.mlmodelc");
    builder.write(bundle);
    auto model = MLModel::load(bundle);

    MLPredictionOptions options;
    auto token = makeArray({1, 1, 1}, {0}, MLMultiArrayDataType::int32);
    auto probability = makeArray({1, 1, 1}, {0});
    auto duration = makeArray({1, 1, 1}, {5}, MLMultiArrayDataType::int32);
    options.outputBackings = {{"token_id", token}, {"token_prob", probability}, {"duration", duration}};
    auto decoder = makeArray({1, 4, 1}, {0.25, 0.75, 0.5, 0});
    for (const auto& [level, expected] : std::vector<std::pair<double, double>>{{0.3, 3}, {0.7, 7}, {0.0, 0}}) {
        (void)predict(*model, {{"encoder_step", makeArray({1, 4, 1}, {level, level, level, level})}, {"decoder_step", decoder}}, options);
        EXPECT_EQ(valuesOf(*token), std::vector<double>{expected}) << level;
        EXPECT_EQ(valuesOf(*probability), std::vector<double>{0.75});
        EXPECT_EQ(valuesOf(*duration), std::vector<double>{0});
    }
}

TEST_F(Bundles, StatesKeepTheirBuffersBetweenPredictions) {
    B builder;
    auto& f = builder.function("main", "ios18");
    f.state("counter", "fp16", {1, 2});
    f.input("step", "fp16", B::dims({1, 2}));
    f.op("read_state", {{"input", "counter"}}, {"current", "fp16", B::dims({1, 2})});
    f.op("add", {{"x", "current"}, {"y", "step"}}, {"next", "fp16", B::dims({1, 2})});
    f.op("coreml_update_state", {{"state", "counter"}, {"value", "next"}}, {"written", "fp16", B::dims({1, 2})});
    f.output("written");
    const auto bundle = path("stateful.mlmodelc");
    builder.write(bundle);
    auto model = MLModel::load(bundle);
    ASSERT_EQ(model->modelDescription().stateDescriptionsByName.count("counter"), 1u);

    auto state = model->makeState();
    auto other = model->makeState();
    for (int k = 0; k < 3; ++k) {
        std::map<std::string, MLFeatureValue> features{{"step", MLFeatureValue::fromMultiArray(makeArray({1, 2}, {1, 0.5}, MLMultiArrayDataType::float16))}};
        (void)model->prediction(MLDictionaryFeatureProvider(features), *state);
    }
    EXPECT_EQ(valuesOf(*state->multiArray("counter")), (std::vector<double>{3, 1.5}));
    EXPECT_EQ(valuesOf(*other->multiArray("counter")), (std::vector<double>{0, 0}));

    try {
        (void)predict(*model, {{"step", makeArray({1, 2}, {1, 1})}});
        ADD_FAILURE() << "a stateful model ran without a state";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.errorCase(), MLModelError::Case::invalidState);
    }
}

TEST_F(Bundles, DescriptionsComeFromMetadataOrFromTheSignature) {
    B builder;
    builder.metadata.author = "tolvane";
    builder.metadata.creatorDefined = {{"chunk_len", "6"}, {"config", "{}"}};
    auto& f = builder.function("main", "ios17");
    f.input("audio", "fp32", {"1", "n"});
    f.input("length", "int32", B::dims({1}));
    f.op("mul", {{"x", "audio"}, {"y", "audio"}}, {"power", "fp32", {"1", "n"}});
    f.output("power");
    MLMultiArrayShapeConstraint enumerated;
    enumerated.type = MLMultiArrayShapeConstraintType::enumerated;
    enumerated.enumeratedShapes = {{1, 3}, {1, 5}};
    builder.setInputConstraint("main", "audio", enumerated, {1, 3});

    const auto withMetadata = path("with.mlmodelc");
    const auto without = path("without.mlmodelc");
    builder.write(withMetadata);
    builder.write(without, false);

    auto described = MLModel::load(withMetadata);
    const auto& d = described->modelDescription();
    EXPECT_EQ(d.metadata.author, "tolvane");
    EXPECT_EQ(d.metadata.creatorDefined.at("chunk_len"), "6");
    const auto& audio = *d.inputDescriptionsByName.at("audio").multiArrayConstraint;
    EXPECT_EQ(audio.shapeConstraint.type, MLMultiArrayShapeConstraintType::enumerated);
    EXPECT_EQ(audio.shape, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(d.inputDescriptionsByName.at("length").multiArrayConstraint->dataType, MLMultiArrayDataType::int32);
    EXPECT_EQ(d.outputDescriptionsByName.count("power"), 1u);

    auto derived = MLModel::load(without);
    const auto& dd = derived->modelDescription();
    EXPECT_TRUE(dd.metadata.creatorDefined.empty());
    const auto& range = *dd.inputDescriptionsByName.at("audio").multiArrayConstraint;
    EXPECT_EQ(range.shapeConstraint.type, MLMultiArrayShapeConstraintType::range);
    EXPECT_EQ(range.shapeConstraint.sizeRangeForDimension, (std::vector<MLSizeRange>{{1, 1}, {1, -1}}));
    EXPECT_EQ(dd.functionNames, (std::vector<std::string>{"main"}));

    auto length = makeArray({1}, {3}, MLMultiArrayDataType::int32);
    EXPECT_EQ(output(*predict(*described, {{"audio", makeArray({1, 3}, {1, 2, 3})}, {"length", length}}), "power"),
              (std::vector<double>{1, 4, 9}));
    EXPECT_EQ(output(*predict(*derived, {{"audio", makeArray({1, 4}, {1, 2, 3, 4})}, {"length", length}}), "power"),
              (std::vector<double>{1, 4, 9, 16}));
    const std::vector<std::pair<std::map<std::string, std::shared_ptr<MLMultiArray>>, MLModelError::Case>> bad{
        {{{"audio", makeArray({1, 4}, {1, 2, 3, 4})}, {"length", length}}, MLModelError::Case::invalidInput},  // not enumerated
        {{{"audio", makeArray({1, 3}, {1, 2, 3})}}, MLModelError::Case::missingInput},
    };
    for (const auto& [inputs, expected] : bad) {
        try {
            (void)predict(*described, inputs);
            ADD_FAILURE() << "accepted";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.errorCase(), expected) << e.description();
        }
    }
}

TEST_F(Bundles, TheConfigurationSelectsAFunctionAndRecordsComputeUnits) {
    B builder;
    auto& prefill = builder.function("prefill", "ios18");
    prefill.input("x", "fp32", B::dims({2}));
    prefill.op("add", {{"x", "x"}, {"y", "x"}}, {"y", "fp32", B::dims({2})});
    prefill.output("y");
    auto& generate = builder.function("generate", "ios18");
    generate.input("x", "fp32", B::dims({2}));
    generate.op("mul", {{"x", "x"}, {"y", "x"}}, {"y", "fp32", B::dims({2})});
    generate.output("y");
    const auto bundle = path("multi.mlmodelc");
    builder.write(bundle);

    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    auto byDefault = MLModel::load(bundle, configuration);
    EXPECT_EQ(byDefault->configuration(), configuration);
    EXPECT_EQ(rawValue(byDefault->configuration().computeUnits), 3);
    configuration.functionName = "generate";
    auto chosen = MLModel::load(bundle, configuration);
    EXPECT_EQ(output(*predict(*byDefault, {{"x", makeArray({2}, {3, 4})}}), "y"), (std::vector<double>{6, 8}));
    EXPECT_EQ(output(*predict(*chosen, {{"x", makeArray({2}, {3, 4})}}), "y"), (std::vector<double>{9, 16}));
    EXPECT_EQ(chosen->modelDescription().functionNames, (std::vector<std::string>{"prefill", "generate"}));
    configuration.functionName = "decode";
    EXPECT_EQ(loadFailure(bundle, configuration), MLModelError::Case::functionNotFound);
}

TEST_F(Bundles, DamagedBundlesFailWithTheirOwnErrors) {
    const auto good = path("good.mlmodelc");
    linearModel().write(good);
    auto copyOf = [&](const std::string& name) {
        const auto target = path(name);
        std::filesystem::copy(good, target, std::filesystem::copy_options::recursive);
        return target;
    };
    auto editWeights = [](const std::filesystem::path& bundle, const std::function<void(std::vector<char>&)>& edit) {
        const auto file = bundle / "weights" / "weight.bin";
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        in.close();
        edit(bytes);
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    auto programWith = [&](const std::string& name, const std::string& opset, const std::string& inputs, const std::string& body) {
        const auto bundle = path(name);
        testing::writeProgramBundle(bundle, testing::programText(opset, inputs, body, "y"));
        return bundle;
    };

    const auto truncated = copyOf("truncated.mlmodelc");
    editWeights(truncated, [](std::vector<char>& b) { b.resize(64 + 64 + 8); });
    const auto sentinel = copyOf("sentinel.mlmodelc");
    editWeights(sentinel, [](std::vector<char>& b) { b[64] = 0x12; });
    const auto headerOnly = copyOf("header.mlmodelc");
    editWeights(headerOnly, [](std::vector<char>& b) { b.resize(20); });
    const auto linked = copyOf("linked.mlmodelc");
    std::filesystem::remove(linked / "weights" / "weight.bin");
    std::filesystem::create_symlink(good / "weights" / "weight.bin", linked / "weights" / "weight.bin");
    const auto noProgram = copyOf("noprogram.mlmodelc");
    std::filesystem::remove(noProgram / "model.mil");

    const std::string x = "tensor<fp32, [1, 2]> x";
    const std::vector<std::pair<std::filesystem::path, MLModelError::Case>> cases{
        {path("absent.mlmodelc"), MLModelError::Case::missingFile},
        {noProgram, MLModelError::Case::missingFile},
        {truncated, MLModelError::Case::truncatedWeights},
        {headerOnly, MLModelError::Case::truncatedWeights},
        {sentinel, MLModelError::Case::invalidWeightSentinel},
        {linked, MLModelError::Case::malformedProgram},  // weights outside the bundle
        {programWith("offset.mlmodelc", "ios17", x,
                     "tensor<fp32, [1, 2]> w = const()[val = tensor<fp32, [1, 2]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(4096)))];\n"
                     "tensor<fp32, [1, 2]> y = add(x = x, y = w);"),
         MLModelError::Case::weightOffsetOutOfRange},
        {programWith("escape.mlmodelc", "ios17", x,
                     "tensor<fp32, [1, 2]> w = const()[val = tensor<fp32, [1, 2]>(BLOBFILE(path = string(\"@model_path/../weights/weight.bin\"), offset = uint64(64)))];\n"
                     "tensor<fp32, [1, 2]> y = add(x = x, y = w);"),
         MLModelError::Case::malformedProgram},
        {programWith("unknown.mlmodelc", "ios17", x, "tensor<fp32, [1, 2]> y = frobnicate(x = x);"), MLModelError::Case::unsupportedOperation},
        {programWith("tooearly.mlmodelc", "ios17", x, "tensor<fp32, [1, 2]> y = slice_update(x = x, update = x, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, 2]));"),
         MLModelError::Case::unsupportedOperation},
        {programWith("types.mlmodelc", "ios17", x, "tensor<int32, [1, 2]> y = add(x = x, y = x);"), MLModelError::Case::typeMismatch},
        {programWith("mixed.mlmodelc", "ios17", x + ", tensor<fp16, [1, 2]> h", "tensor<fp32, [1, 2]> y = add(x = x, y = h);"),
         MLModelError::Case::typeMismatch},
        {programWith("shape.mlmodelc", "ios17", x, "tensor<fp32, [2, 2]> y = add(x = x, y = x);"), MLModelError::Case::shapeMismatch},
        {programWith("version.mlmodelc", "ios14", x, "tensor<fp32, [1, 2]> y = add(x = x, y = x);"), MLModelError::Case::unsupportedVersion},
        {programWith("syntax.mlmodelc", "ios17", x, "tensor<fp32, [1, 2]> y = add(x = x, y = x"), MLModelError::Case::malformedProgram},
        {programWith("undefined.mlmodelc", "ios17", x, "tensor<fp32, [1, 2]> y = add(x = x, y = z);"), MLModelError::Case::malformedProgram},
        {path("Model.mlpackage"), MLModelError::Case::compilationUnavailable},
        {path("Model.mlpackage") / "Data" / "com.apple.CoreML" / "model.mlmodel", MLModelError::Case::compilationUnavailable},
        // Crafted arithmetic: a literal far outside int32, and tiles or pads
        // whose shapes would overflow 64 bits.
        {programWith("hugeliteral.mlmodelc", "ios17", x,
                     "tensor<int32, [1]> c = const()[val = tensor<int32, [1]>([-1e58])];\n"
                     "tensor<fp32, [1, 2]> y = add(x = x, y = x);"),
         MLModelError::Case::malformedProgram},
        {programWith("hugetile.mlmodelc", "ios17", x,
                     "tensor<int32, [2]> r = const()[val = tensor<int32, [2]>([2147483647, 1])];\n"
                     "tensor<fp32, [?, 2]> a = tile(x = x, reps = r);\n"
                     "tensor<fp32, [?, 2]> b = tile(x = a, reps = r);\n"
                     "tensor<fp32, [?, 2]> y = tile(x = b, reps = r);"),
         MLModelError::Case::malformedProgram},
        {programWith("hugepad.mlmodelc", "ios17", x,
                     "tensor<int32, [2]> p = const()[val = tensor<int32, [2]>([2147483647, 2147483647])];\n"
                     "tensor<fp32, [1, ?]> y = pad(x = x, pad = p);"),
         MLModelError::Case::malformedProgram},
    };
    for (const auto& [bundle, expected] : cases) {
        EXPECT_EQ(loadFailure(bundle), expected) << bundle.filename();
    }
    try {
        (void)MLModel::compileModel(path("Model.mlpackage"));
        ADD_FAILURE();
    } catch (const MLModelError& e) {
        EXPECT_NE(e.description().find("Model.mlpackage"), std::string::npos);
    }
}

TEST_F(Bundles, RunTimeFailuresAreErrors) {
    const auto bundle = path("gather.mlmodelc");
    testing::writeProgramBundle(bundle, testing::programText("ios17", "tensor<fp32, [3]> x, tensor<int32, [1]> i",
                                                             "tensor<fp32, [1]> y = gather(x = x, indices = i);", "y"));
    auto model = MLModel::load(bundle);
    try {
        (void)predict(*model, {{"x", makeArray({3}, {1, 2, 3})}, {"i", makeArray({1}, {3}, MLMultiArrayDataType::int32)}});
        ADD_FAILURE() << "an index past the end was accepted";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.errorCase(), MLModelError::Case::predictionFailed);
    }
}

}  // namespace
}  // namespace platform
