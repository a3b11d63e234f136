#include "tools/nemotron_test_models/NemotronMultilingualTestModels.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "tools/nemotron_test_models/BandCodedPrograms.hpp"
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

// ---------------------------------------------------------------- Band-coded variant

namespace {

void writeBandMultilingualEncoder(const fs::path& bundle, const NemotronMultilingualStreamingConfig& config,
                                  const BandCodedMultilingualOptions& options) {
    const std::int64_t frames = config.chunkMelFrames / kBandFramesPerEncoderFrame;
    BandProgram p(options.statefulEncoder ? "ios18" : "ios17");
    p.input("mel", "fp32", {1, kBandCount, config.totalMelFrames}).input("mel_length", "int32", {1});
    p.input("prompt_id", "int32", {1}).input("cache_len", "int32", {1});
    if (options.deafCacheLen) {
        // The levels times 0 while "cache_len" is in the deaf range, else times 1.
        const std::string means = bandEncoded(p, config.preEncodeCache, config.chunkMelFrames, "band_means");
        p.op("greater_equal", {{"x", "cache_len"}, {"y", p.int32(double(options.deafCacheLen->first))}}, "past_first",
             "bool", {1});
        p.op("less_equal", {{"x", "cache_len"}, {"y", p.int32(double(options.deafCacheLen->second))}},
             "before_last", "bool", {1});
        p.op("logical_and", {{"x", "past_first"}, {"y", "before_last"}}, "deaf", "bool", {1});
        p.op("select", {{"cond", "deaf"}, {"a", p.fp32(0)}, {"b", p.fp32(1)}}, "hearing", "fp32", {1});
        p.op("mul", {{"x", means}, {"y", "hearing"}}, "encoded", "fp32", {1, kBandCount, frames});
    } else {
        bandEncoded(p, config.preEncodeCache, config.chunkMelFrames, "encoded");
    }
    p.output("encoded");
    if (options.encoderProj) {
        const std::string levels = p.op("transpose", {{"x", "encoded"}, {"perm", p.ints({0, 2, 1})}}, "levels", "fp32",
                                        {1, frames, kBandCount});
        const std::string padding = p.constant(BandProgram::Value::floats(
            {1, frames, 640 - kBandCount}, std::vector<double>(std::size_t(frames * (640 - kBandCount)), 0.0)));
        const std::string projected = options.fp16Projection ? "projected" : "encoder_proj";
        p.op("concat", {{"values", std::vector<std::string>{levels, padding}}, {"axis", p.int32(2)}}, projected,
             "fp32", {1, frames, 640});
        if (options.fp16Projection) {
            p.op("cast", {{"x", projected}, {"dtype", p.constant(BandProgram::Value::string("fp16"))}},
                 "encoder_proj", "fp16", {1, frames, 640});
        }
        p.output("encoder_proj");
    }
    if (options.statefulEncoder) {
        p.state("cache", "fp16", {1, 2});
        p.op("read_state", {{"input", "cache"}}, "cache_now", "fp16", {1, 2});
        p.op("coreml_update_state", {{"state", "cache"}, {"value", "cache_now"}}, "cache_written", "fp16", {1, 2});
    } else {
        p.input("cache_channel", "fp32", config.cacheChannelShape).input("cache_time", "fp32", config.cacheTimeShape);
        p.op("add", {{"x", "cache_channel"}, {"y", p.fp32(1)}}, "cache_channel_out", "fp32", config.cacheChannelShape);
        p.op("add", {{"x", "cache_time"}, {"y", p.fp32(1)}}, "cache_time_out", "fp32", config.cacheTimeShape);
        p.output("cache_channel_out").output("cache_time_out");
    }
    p.op("add", {{"x", "cache_len"}, {"y", p.int32(1)}}, "cache_len_out", "int32", {1});
    p.output("cache_len_out");
    p.write(bundle);
}

// The projected frame [1, 1, 640] as the encoder frame [1, 128, 1].
std::string bandProjectedFrame(BandProgram& p) {
    const std::string levels =
        p.op("slice_by_index", {{"x", "encoder_proj"}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, 1, kBandCount})}},
             "projected_levels", "fp32", {1, 1, kBandCount});
    return p.op("reshape", {{"x", levels}, {"shape", p.ints({1, kBandCount, 1})}}, "projected_frame", "fp32",
                {1, kBandCount, 1});
}

void writeBandMultilingualDecoding(const fs::path& bundle, const std::string& stem,
                                   const BandCodedMultilingualOptions& options) {
    BandProgram p;
    if (stem == "decoder") {
        p.input("token", "int32", {1, 1}).input("token_length", "int32", {1});
        bandOneHot(p, "decoder_out");
        bandState(p);
        p.output("decoder_out").output("h_out").output("c_out");
    } else if (stem == "joint") {
        p.input("encoder", "fp32", {1, kBandCount, 1}).input("decoder", "fp32", {1, kBandDecoderHidden, 1});
        bandLogits(p, "encoder", "decoder");
        p.output("logits");
    } else if (stem == "joint_noencproj_batched") {
        const std::int64_t k = options.batchedFrames;
        p.input("encoder_proj", "fp32", {1, k, 640}).input("decoder", "fp32", {1, kBandDecoderHidden, 1});
        const std::string levels =
            p.op("slice_by_index", {{"x", "encoder_proj"}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, k, kBandCount})}},
                 "batched_levels", "fp32", {1, k, kBandCount});
        const std::string fed =
            p.op("slice_by_index", {{"x", "decoder"}, {"begin", p.ints({0, 0, 0})}, {"end", p.ints({1, kBandCount, 1})}},
                 "fed_token", "fp32", {1, kBandCount, 1});
        const std::string row =
            p.op("reshape", {{"x", fed}, {"shape", p.ints({1, 1, kBandCount})}}, "fed_row", "fp32", {1, 1, kBandCount});
        const std::string penalty = p.op("mul", {{"x", row}, {"y", p.fp32(100)}}, "penalty", "fp32", {1, 1, kBandCount});
        const std::string scores = p.op("sub", {{"x", levels}, {"y", penalty}}, "scores", "fp32", {1, k, kBandCount});
        const std::string blank = p.constant(
            BandProgram::Value::floats({1, k, 1}, std::vector<double>(std::size_t(k), kBandBlankLogit)));
        const std::string joined =
            p.op("concat", {{"values", std::vector<std::string>{scores, blank}}, {"axis", p.int32(2)}}, "joined",
                 "fp32", {1, k, kBandCount + 1});
        const std::string logits = options.fp16BatchedLogits ? "logits32" : "logits";
        p.op("reshape", {{"x", joined}, {"shape", p.ints({1, k, 1, kBandCount + 1})}}, logits, "fp32",
             {1, k, 1, kBandCount + 1});
        if (options.fp16BatchedLogits) {
            p.op("cast", {{"x", logits}, {"dtype", p.constant(BandProgram::Value::string("fp16"))}}, "logits", "fp16",
                 {1, k, 1, kBandCount + 1});
        }
        p.output("logits");
    } else {
        // The fused decoders.
        p.input("token", "int32", {1, 1}).input("token_length", "int32", {1});
        bandState(p);
        std::string frame = "encoder";
        if (stem == "decoder_joint_noencproj") {
            p.input("encoder_proj", "fp32", {1, 1, 640});
            frame = bandProjectedFrame(p);
        } else {
            p.input("encoder", "fp32", {1, kBandCount, 1});
        }
        if (stem == "decoder_joint_argmax") {
            bandLogits(p, frame, bandOneHot(p, "decoder_step"), "step_logits");
            const std::string best =
                p.op("reduce_argmax", {{"x", "step_logits"}, {"axis", p.int32(-1)}, {"keep_dims", p.constant(BandProgram::Value::boolean(false))}},
                     "best", "int32", {1, 1, 1});
            p.op("reshape", {{"x", best}, {"shape", p.ints({1})}}, "token_id", "int32", {1});
            p.output("token_id");
        } else {
            bandLogits(p, frame, bandOneHot(p, "decoder_step"));
            p.output("logits");
        }
        p.output("h_out").output("c_out");
    }
    p.write(bundle);
}

}  // namespace

NemotronMultilingualStreamingConfig bandCodedMultilingualConfig() {
    NemotronMultilingualStreamingConfig config;
    const NemotronStreamingConfig english = bandCodedConfig(NemotronChunkSize::ms1120);
    config.melFeatures = english.melFeatures;
    config.chunkMelFrames = english.chunkMelFrames;
    config.chunkMs = english.chunkMs;
    config.preEncodeCache = english.preEncodeCache;
    config.totalMelFrames = english.totalMelFrames;
    config.vocabSize = english.vocabSize;
    config.blankIdx = english.blankIdx;
    config.encoderDim = english.encoderDim;
    config.decoderHidden = english.decoderHidden;
    config.decoderLayers = english.decoderLayers;
    config.cacheChannelShape = english.cacheChannelShape;
    config.cacheTimeShape = english.cacheTimeShape;
    config.numPrompts = 128;
    config.defaultPromptId = 101;
    config.promptDictionary = {{"auto", 101}, {"en", 0}, {"de", 1}};
    config.langTagTokenIds = {kBandEnglishTagId, kBandGermanTagId};
    return config;
}

void writeBandCodedMultilingualFolder(const fs::path& folder, const BandCodedMultilingualOptions& options) {
    const NemotronMultilingualStreamingConfig config = bandCodedMultilingualConfig();
    fs::create_directories(folder);
    writeBandMultilingualEncoder(folder / "encoder.mlmodelc", config, options);
    for (const std::string& stem : options.bundles) {
        writeBandMultilingualDecoding(folder / (stem + ".mlmodelc"), stem, options);
    }
    nlohmann::json pieces = nlohmann::json::object();
    const auto& list = bandPieces();
    for (std::size_t id = 0; id < list.size(); ++id) pieces[std::to_string(id)] = list[id];
    pieces[std::to_string(kBandEnglishTagId)] = "<en>";
    pieces[std::to_string(kBandGermanTagId)] = "<de>";
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << pieces.dump();
    writeNemotronMultilingualMetadata(folder / "metadata.json", config);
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
