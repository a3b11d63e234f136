#include "tools/nemotron_test_models/NemotronMultilingualTestModels.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "tools/nemotron_test_models/NemotronTestModels.hpp"

namespace sonarith::testmodels {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;

namespace {

std::vector<std::string> multilingualDims(const std::vector<std::int64_t>& shape) {
    std::vector<std::string> dims;
    for (const auto d : shape) dims.push_back(std::to_string(d));
    return dims;
}

// The prediction network's inputs and its two states.
void multilingualStepInputs(MLProgramBuilder::Function& f, const std::vector<std::int64_t>& stateShape) {
    f.input("token", "int32", {"1", "1"});
    f.input("token_length", "int32", {"1"});
    f.input("h_in", "fp32", multilingualDims(stateShape));
    f.input("c_in", "fp32", multilingualDims(stateShape));
}

void multilingualStates(MLProgramBuilder::Function& f, const std::vector<std::int64_t>& stateShape) {
    f.constant("fp32_type", MLProgramBuilder::Value::string("fp32"));
    f.constant("one", MLProgramBuilder::Value::scalar("fp32", 1));
    f.op("cast", {{"x", "token"}, {"dtype", "fp32_type"}}, {"token_value", "fp32", {"1", "1"}});
    f.op("add", {{"x", "h_in"}, {"y", "token_value"}}, {"h_out", "fp32", multilingualDims(stateShape)});
    f.op("add", {{"x", "c_in"}, {"y", "one"}}, {"c_out", "fp32", multilingualDims(stateShape)});
    f.output("h_out").output("c_out");
}

void multilingualFrameLogits(MLProgramBuilder::Function& f, const std::string& input,
                             const std::vector<std::int64_t>& shape) {
    f.constant("unit", MLProgramBuilder::Value::scalar("fp32", 1));
    f.op("mul", {{"x", input}, {"y", "unit"}}, {"logits", "fp32", multilingualDims(shape)});
    f.output("logits");
}

}  // namespace

NemotronMultilingualStreamingConfig multilingualTestConfig() {
    NemotronMultilingualStreamingConfig config;
    config.melFeatures = 8;
    config.chunkMelFrames = 8;
    config.chunkMs = 80;
    config.preEncodeCache = 9;
    config.totalMelFrames = 17;
    config.vocabSize = 8;
    config.blankIdx = kMultilingualBlankId;
    config.encoderDim = 4;
    config.decoderHidden = 4;
    config.decoderLayers = 1;
    config.cacheChannelShape = {1, 1, 2, 4};
    config.cacheTimeShape = {1, 1, 4, 2};
    config.numPrompts = 128;
    config.defaultPromptId = 101;
    config.promptDictionary = {{"auto", 101}, {"en", 0}, {"de", 1}, {"xx", 5}};
    config.langTagTokenIds = {1, 2};
    return config;
}

void writeNemotronMultilingualBundle(const fs::path& bundle, const std::string& stem,
                                     const NemotronMultilingualFolderOptions& options) {
    const NemotronMultilingualStreamingConfig config = multilingualTestConfig();
    const std::vector<std::int64_t> stateShape{config.decoderLayers, 1, config.decoderHidden};
    const std::vector<std::int64_t> frame{1, config.encoderDim, 1};
    MLProgramBuilder builder;
    if (stem == "encoder") {
        auto& f = builder.function("main", options.statefulEncoder ? "ios18" : "ios17");
        const std::vector<std::int64_t> mel{1, config.melFeatures, config.totalMelFrames};
        f.input("mel", "fp32", multilingualDims(mel));
        f.input("mel_length", "int32", {"1"});
        f.input("prompt_id", "int32", {"1"});
        f.constant("unit", MLProgramBuilder::Value::scalar("fp32", 1));
        f.op("mul", {{"x", "mel"}, {"y", "unit"}}, {"encoded", "fp32", multilingualDims(mel)});
        f.output("encoded");
        if (options.statefulEncoder) {
            f.state("cache", "fp16", {1, 2});
            f.op("read_state", {{"input", "cache"}}, {"cache_now", "fp16", {"1", "2"}});
            f.op("coreml_update_state", {{"state", "cache"}, {"value", "cache_now"}}, {"cache_written", "fp16", {"1", "2"}});
        } else {
            f.input("cache_channel", "fp32", multilingualDims(config.cacheChannelShape));
            f.input("cache_time", "fp32", multilingualDims(config.cacheTimeShape));
            f.input("cache_len", "int32", {"1"});
            f.op("add", {{"x", "cache_channel"}, {"y", "unit"}},
                 {"cache_channel_out", "fp32", multilingualDims(config.cacheChannelShape)});
            f.op("add", {{"x", "cache_time"}, {"y", "unit"}},
                 {"cache_time_out", "fp32", multilingualDims(config.cacheTimeShape)});
            f.output("cache_channel_out").output("cache_time_out");
        }
    } else if (stem == "decoder") {
        auto& f = builder.function("main", "ios17");
        multilingualStepInputs(f, stateShape);
        if (options.decoderStates) {
            multilingualStates(f, stateShape);
        } else {
            f.constant("nothing", MLProgramBuilder::Value::scalar("fp32", 0));
            f.op("mul", {{"x", "c_in"}, {"y", "nothing"}}, {"decoder_out", "fp32", multilingualDims(stateShape)});
            f.output("decoder_out");
        }
    } else if (stem == "joint") {
        auto& f = builder.function("main", "ios17");
        f.input("encoder", "fp32", multilingualDims(frame));
        f.input("decoder", "fp32", {"1", "640", "1"});
        multilingualFrameLogits(f, "encoder", frame);
    } else if (stem == "joint_noencproj_batched") {
        auto& f = builder.function("main", "ios17");
        f.input("encoder_proj", "fp32", multilingualDims(options.batchedEncoderProjShape));
        f.input("decoder", "fp32", {"1", "640", "1"});
        multilingualFrameLogits(f, "encoder_proj", options.batchedEncoderProjShape);
    } else {
        // The fused decoders: the step inputs and an encoder frame.
        auto& f = builder.function("main", "ios17");
        multilingualStepInputs(f, stateShape);
        f.input("encoder", "fp32", multilingualDims(frame));
        multilingualFrameLogits(f, "encoder", frame);
        multilingualStates(f, stateShape);
    }
    builder.write(bundle);
}

void writeNemotronMultilingualMetadata(const fs::path& file, const NemotronMultilingualStreamingConfig& config) {
    // The keys both variants share, then the multilingual ones.
    writeNemotronMetadata(file, config.geometry());
    nlohmann::json metadata = nlohmann::json::parse(platform::readFile(file));
    metadata["num_prompts"] = config.numPrompts;
    metadata["default_prompt_id"] = config.defaultPromptId;
    metadata["prompt_dictionary"] = config.promptDictionary;
    metadata["lang_tag_token_ids"] = config.langTagTokenIds;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << metadata.dump();
}

void writeNemotronMultilingualFolder(const fs::path& folder, const NemotronMultilingualFolderOptions& options) {
    fs::create_directories(folder);
    std::set<std::string> stems = options.bundles;
    stems.insert("encoder");
    for (const std::string& stem : stems) {
        if (options.corrupt.contains(stem)) {
            fs::create_directories(folder / (stem + ".mlmodelc"));
            std::ofstream(folder / (stem + ".mlmodelc") / "model.mil") << "not a program";
            continue;
        }
        const std::string extension = options.packages.contains(stem) ? ".mlpackage" : ".mlmodelc";
        writeNemotronMultilingualBundle(folder / (stem + extension), stem, options);
    }
    const nlohmann::json pieces = {{"0", "<unk>"},        {"1", "<en>"},   {"2", "<de>"},       {"3", "\u2581ku"},
                                   {"4", "ber"},          {"5", "netes"},  {"6", "\u2581hello"}, {"7", "\u2581world"}};
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << pieces.dump();
    if (options.writeMetadata) writeNemotronMultilingualMetadata(folder / "metadata.json", multilingualTestConfig());
}

fs::path compileNemotronTestPackage(const fs::path& package) {
    static std::atomic<int> compiled{0};
    const fs::path output = platform::scratchFolder() /
                            ("nemotron-test-compile-" + std::to_string(::getpid()) + "-" + std::to_string(++compiled));
    fs::create_directories(output);
    const fs::path bundle = output / package.filename().replace_extension(".mlmodelc");
    fs::copy(package, bundle, fs::copy_options::recursive);
    return bundle;
}

}  // namespace sonarith::testmodels
