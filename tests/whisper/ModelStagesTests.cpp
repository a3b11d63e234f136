#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/Error.hpp"
#include "base/Task.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "tests/support/Latch.hpp"
#include "tests/support/TempState.hpp"
#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/AudioEncoder.hpp"
#include "whisper/FeatureExtractor.hpp"
#include "whisper/MLModelTypes.hpp"
#include "whisper/PcmBufferAppend.hpp"
#include "whisper/WhisperError.hpp"

namespace lyrebox {
namespace {

using platform::MLComputeUnits;
using platform::MLModelError;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using platform::MLProgramBuilder;
using platform::MLTensor;
using quorvexcore::ModelState;
using tolvane::testing::TempState;

MultiArray stageTestArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// "MelSpectrogram.mlmodelc": 3,200 samples to the means of 160 blocks of 20,
// as 8 rows of 20. "AudioEncoder.mlmodelc": those 160 values, doubled, as
// [1, 16, 1, 10]. "ScalarMel.mlmodelc": the mean of the samples, a scalar.
struct StageTestModels {
    std::filesystem::path mel;
    std::filesystem::path encoder;
    std::filesystem::path scalarMel;

    explicit StageTestModels(const std::filesystem::path& folder) {
        using Value = MLProgramBuilder::Value;
        {
            MLProgramBuilder builder;
            auto& main = builder.function("main");
            main.input("audio", "fp32", MLProgramBuilder::dims({3200}));
            main.constant("blocks", Value::ints({160, 20}));
            main.constant("block_axis", Value::ints({1}));
            main.constant("mel_shape", Value::ints({1, 8, 1, 20}));
            main.constant("keep", Value::boolean(false));
            main.op("reshape", {{"x", "audio"}, {"shape", "blocks"}}, {"blocked", "fp32", MLProgramBuilder::dims({160, 20})});
            main.op("reduce_mean", {{"x", "blocked"}, {"axes", "block_axis"}, {"keep_dims", "keep"}},
                    {"means", "fp32", MLProgramBuilder::dims({160})});
            main.op("reshape", {{"x", "means"}, {"shape", "mel_shape"}},
                    {"melspectrogram_features", "fp32", MLProgramBuilder::dims({1, 8, 1, 20})});
            main.output("melspectrogram_features");
            mel = folder / "MelSpectrogram.mlmodelc";
            builder.write(mel);
        }
        {
            MLProgramBuilder builder;
            auto& main = builder.function("main");
            main.input("melspectrogram_features", "fp32", MLProgramBuilder::dims({1, 8, 1, 20}));
            main.constant("embed_shape", Value::ints({1, 16, 1, 10}));
            main.constant("two", Value::scalar("fp32", 2));
            main.op("reshape", {{"x", "melspectrogram_features"}, {"shape", "embed_shape"}},
                    {"reshaped", "fp32", MLProgramBuilder::dims({1, 16, 1, 10})});
            main.op("mul", {{"x", "reshaped"}, {"y", "two"}},
                    {"encoder_output_embeds", "fp32", MLProgramBuilder::dims({1, 16, 1, 10})});
            main.output("encoder_output_embeds");
            encoder = folder / "AudioEncoder.mlmodelc";
            builder.write(encoder);
        }
        {
            MLProgramBuilder builder;
            auto& main = builder.function("main");
            main.input("audio", "fp32", MLProgramBuilder::dims({3200}));
            main.op("reduce_mean", {{"x", "audio"}}, {"melspectrogram_features", "fp32", {}, true});
            main.output("melspectrogram_features");
            scalarMel = folder / "ScalarMel.mlmodelc";
            builder.write(scalarMel);
        }
    }
};

// A value of another kind than a multi-array.
class OtherStageValue final : public AudioProcessorOutputType, public FeatureExtractorOutputType {};

template <typename Call>
void expectWhisperError(Call call, const WhisperError& expected) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << expected.message();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, expected);
    }
}

TEST(ModelRecordTests, InputRecordsAnswerExactlyTheirOwnNames) {
    const TextDecoderInput decoder(stageTestArray({1}), stageTestArray({1}), stageTestArray({1, 4, 1, 3}),
                                   stageTestArray({1, 4, 1, 3}), stageTestArray({1, 3}), stageTestArray({1, 4, 1, 2}),
                                   stageTestArray({1, 3}));
    EXPECT_EQ(decoder.featureNames(),
              (std::set<std::string>{"input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask",
                                     "encoder_output_embeds", "decoder_key_padding_mask"}));
    EXPECT_EQ(decoder.featureValue("key_cache")->multiArrayValue(), decoder.key_cache);
    const TextDecoderCachePrefillInput prefill(stageTestArray({1}, MLMultiArrayDataType::int32),
                                               stageTestArray({1}, MLMultiArrayDataType::int32));
    EXPECT_EQ(prefill.featureNames(), (std::set<std::string>{"task", "language"}));
    const MelSpectrogramInput mel(stageTestArray({4}));
    const AudioEncoderInput encoder(stageTestArray({1, 2}));
    EXPECT_EQ(mel.featureNames(), std::set<std::string>{"audio"});
    EXPECT_EQ(encoder.featureNames(), std::set<std::string>{"melspectrogram_features"});

    const std::vector<std::pair<const platform::MLFeatureProvider*, std::vector<std::string>>> misses = {
        {&decoder, {"task", "Input_ids", "audio", ""}},
        {&prefill, {"input_ids", "Task", "LANGUAGE", ""}},
        {&mel, {"melspectrogram_features", "Audio", "audio ", ""}},
        {&encoder, {"audio", "encoder_output_embeds", "MelSpectrogram_Features", ""}},
    };
    for (const auto& [record, names] : misses) {
        for (const auto& name : names) EXPECT_FALSE(record->featureValue(name)) << name;
    }
    EXPECT_TRUE(mel.featureValue("audio"));
}

TEST(ModelRecordTests, ShapedArrayConstructorsCopyIntoTheirElementTypes) {
    const MLTensor ids({1}, std::vector<std::int32_t>{7});
    const MLTensor length({1}, std::vector<std::int32_t>{3});
    const MLTensor cache({1, 2, 1, 2}, std::vector<float>{1, 2, 3, 4});
    const MLTensor mask({1, 2}, std::vector<float>{0, 1});
    const TextDecoderInput input(ids, length, cache, cache, mask, cache, mask);
    EXPECT_EQ(input.input_ids->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(input.cache_length->dataType(), MLMultiArrayDataType::int32);
    for (const auto& array : {input.key_cache, input.value_cache, input.kv_cache_update_mask,
                              input.encoder_output_embeds, input.decoder_key_padding_mask}) {
        EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
    }
    EXPECT_EQ(input.input_ids->value(0), 7);
    EXPECT_EQ(input.key_cache->shape(), (std::vector<std::int64_t>{1, 2, 1, 2}));
    EXPECT_EQ(input.value_cache->value(3), 4);
    EXPECT_NE(input.key_cache, input.value_cache);  // each a copy of its own

    const TextDecoderCachePrefillInput prefill(MLTensor({1}, std::vector<float>{2.0f}), ids);
    EXPECT_EQ(prefill.task->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(prefill.task->value(0), 2);
    EXPECT_EQ(MelSpectrogramInput(cache).audio->dataType(), MLMultiArrayDataType::float32);
}

TEST(ModelRecordTests, OutputRecordsReportTheirFeaturesAndFailOnMissingOnes) {
    const auto logits = stageTestArray({1, 1, 5});
    logits->setValue(2, 0.5);
    const TextDecoderOutput output(logits, stageTestArray({1, 4, 1, 1}), stageTestArray({1, 4, 1, 1}),
                                   stageTestArray({1}));
    EXPECT_EQ(output.featureNames(),
              (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates"}));
    EXPECT_EQ(output.logits(), logits);
    EXPECT_EQ(output.alignment_heads_weights(), nullptr);
    EXPECT_FALSE(output.alignment_heads_weightsShapedArray());
    const MLTensor half = output.logitsShapedArray();
    EXPECT_EQ(half.scalarType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half.scalar(2), 0.5);

    const TextDecoderCachePrefillOutput prefill(stageTestArray({1, 2, 1, 3}), stageTestArray({1, 2, 1, 3}));
    EXPECT_EQ(prefill.featureNames(), (std::set<std::string>{"key_cache_prefill", "value_cache_prefill"}));
    EXPECT_EQ(MelSpectrogramOutput(stageTestArray({1, 8})).featureNames(),
              std::set<std::string>{"melspectrogram_features"});

    // A provider that does not match the contract: one name missing, one not an array.
    const auto provider = std::make_shared<platform::MLDictionaryFeatureProvider>(
        std::map<std::string, platform::MLFeatureValue>{{"logits", platform::MLFeatureValue::fromDouble(1)}});
    const TextDecoderOutput broken(provider);
    expectWhisperError([&] { (void)broken.logits(); },
                       WhisperError::modelsUnavailable("Model output logits is missing or not a multi-array"));
    expectWhisperError(
        [&] { (void)broken.key_cache_updates(); },
        WhisperError::modelsUnavailable("Model output key_cache_updates is missing or not a multi-array"));
    const AudioEncoderOutput empty(provider);
    expectWhisperError(
        [&] { (void)empty.encoder_output_embeds(); },
        WhisperError::modelsUnavailable("Model output encoder_output_embeds is missing or not a multi-array"));
}

class ModelStageTests : public ::testing::Test {
protected:
    TempState state;
    StageTestModels models{state.tmp()};
};

TEST_F(ModelStageTests, LoadingPrewarmingAndUnloadingMoveTheState) {
    FeatureExtractor extractor;
    EXPECT_EQ(extractor.modelState(), ModelState::unloaded);
    extractor.unloadModel();
    EXPECT_EQ(extractor.modelState(), ModelState::unloaded);

    extractor.loadModel(models.mel, MLComputeUnits::cpuAndNeuralEngine, true);
    EXPECT_EQ(extractor.modelState(), ModelState::unloaded);
    extractor.loadModel(models.mel, MLComputeUnits::cpuAndNeuralEngine, false);
    EXPECT_EQ(extractor.modelState(), ModelState::loaded);
    const auto held = extractor.model();
    EXPECT_EQ(held->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    // Failing loads keep the model held before.
    const std::vector<std::pair<std::filesystem::path, MLModelError::Case>> failures = {
        {state.tmp() / "Missing.mlmodelc", MLModelError::Case::missingFile},
        {state.tmp() / "MelSpectrogram.mlpackage" / "Data" / "com.apple.CoreML" / "model.mlmodel",
         MLModelError::Case::compilationUnavailable},
    };
    for (const auto& [location, expected] : failures) {
        SCOPED_TRACE(location.string());
        try {
            extractor.loadModel(location, MLComputeUnits::all, false);
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.errorCase(), expected);
        }
        EXPECT_EQ(extractor.model(), held);
        EXPECT_EQ(extractor.modelState(), ModelState::loaded);
    }
    extractor.unloadModel();
    EXPECT_EQ(extractor.modelState(), ModelState::unloaded);
    EXPECT_EQ(extractor.model(), nullptr);
}

TEST_F(ModelStageTests, WithoutAModelDimensionsAreAbsentAndOperationsFail) {
    FeatureExtractor extractor;
    AudioEncoder encoder;
    EXPECT_FALSE(extractor.melCount());
    EXPECT_FALSE(extractor.windowSamples());
    EXPECT_FALSE(encoder.embedSize());
    EXPECT_FALSE(encoder.sequenceLength());
    const MultiArrayValue audio(stageTestArray({3200}));
    const OtherStageValue other;
    const WhisperError unavailable = WhisperError::modelsUnavailable("Models are unavailable");
    expectWhisperError([&] { (void)extractor.logMelSpectrogram(audio); }, unavailable);
    expectWhisperError([&] { (void)encoder.encodeFeatures(audio); }, unavailable);
    // The kind is checked before the model.
    expectWhisperError([&] { (void)encoder.encodeFeatures(other); },
                       WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray"));
    expectWhisperError([&] { (void)extractor.logMelSpectrogram(other); },
                       WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray"));
}

TEST_F(ModelStageTests, GeneratedModelsGiveDimensionsSpectrogramAndEmbeddings) {
    FeatureExtractor extractor;
    AudioEncoder encoder;
    extractor.loadModel(models.mel, MLComputeUnits::cpuOnly, false);
    encoder.loadModel(models.encoder, MLComputeUnits::cpuOnly, false);
    EXPECT_EQ(extractor.windowSamples(), 3200);
    EXPECT_EQ(extractor.melCount(), 8);
    EXPECT_EQ(encoder.embedSize(), 16);
    EXPECT_EQ(encoder.sequenceLength(), 10);

    const auto audio = stageTestArray({3200});
    auto* samples = static_cast<float*>(audio->dataPointer());
    for (int i = 0; i < 3200; ++i) samples[i] = float((i * 37) % 101) / 100.0f - 0.5f;
    const auto mel = extractor.logMelSpectrogram(MultiArrayValue(audio));
    const MultiArray spectrogram = multiArrayOf(*mel);
    ASSERT_TRUE(spectrogram);
    EXPECT_EQ(spectrogram->shape(), (std::vector<std::int64_t>{1, 8, 1, 20}));
    for (int block = 0; block < 160; ++block) {
        double sum = 0;
        for (int i = 0; i < 20; ++i) sum += samples[block * 20 + i];
        EXPECT_NEAR(spectrogram->value(block), sum / 20, 1e-6) << block;
    }
    const auto embeds = encoder.encodeFeatures(*std::dynamic_pointer_cast<FeatureExtractorOutputType>(mel));
    const MultiArray embeddings = multiArrayOf(*embeds);
    ASSERT_TRUE(embeddings);
    EXPECT_EQ(embeddings->shape(), (std::vector<std::int64_t>{1, 16, 1, 10}));
    EXPECT_NEAR(embeddings->value(159), 2 * spectrogram->value(159), 1e-6);

    FeatureExtractor scalar;
    scalar.loadModel(models.scalarMel, MLComputeUnits::cpuOnly, false);
    EXPECT_EQ(scalar.windowSamples(), 3200);
    EXPECT_FALSE(scalar.melCount());
}

TEST_F(ModelStageTests, CancellationComesBeforeThePredictionAndEachCallIsOneSignpostInterval) {
    FeatureExtractor extractor;
    AudioEncoder encoder;
    extractor.loadModel(models.mel, MLComputeUnits::cpuOnly, false);
    encoder.loadModel(models.encoder, MLComputeUnits::cpuOnly, false);
    auto& melSignposter = quorvexcore::Logging::FeatureExtractor::signposter();
    auto& encoderSignposter = quorvexcore::Logging::AudioEncoding::signposter();
    melSignposter.setEnabled(true);
    encoderSignposter.setEnabled(true);
    platform::ScopedLogCapture log;

    std::stop_source cancelled;
    cancelled.request_stop();
    const MultiArrayValue audio(stageTestArray({3200}));
    EXPECT_THROW((void)extractor.logMelSpectrogram(audio, cancelled.get_token()), tolvane::CancellationError);
    EXPECT_THROW((void)encoder.encodeFeatures(MultiArrayValue(stageTestArray({1, 8, 1, 20})), cancelled.get_token()),
                 tolvane::CancellationError);

    ASSERT_TRUE(extractor.logMelSpectrogram(audio));
    // A spectrogram of the wrong shape makes the prediction fail; the interval still closes.
    EXPECT_THROW((void)encoder.encodeFeatures(MultiArrayValue(stageTestArray({1, 8, 1, 21}))), MLModelError);
    melSignposter.setEnabled(false);
    encoderSignposter.setEnabled(false);

    std::vector<std::string> lines;
    for (const auto& record : log.records()) {
        if (record.subsystem == "com.quorvex.lyrebox") lines.push_back(record.category + " " + record.message);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("FeatureExtractor signpost_begin name=ExtractAudioFeatures id=")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("FeatureExtractor signpost_end name=ExtractAudioFeatures id=")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("AudioEncoding signpost_begin name=EncodeAudio id=")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("AudioEncoding signpost_end name=EncodeAudio id=")) << lines[3];
    EXPECT_EQ(lines[3].find("[Error]"), std::string::npos);
}

TEST_F(ModelStageTests, AnUnloadDuringConcurrentPredictionsLetsEachFinishOnItsOwnModel) {
    // A model whose predictions wait at a gate, so all are running when the unload comes.
    const auto gate = std::make_shared<tolvane::testing::Latch>();
    platform::MLModelDescription description;
    const auto arrayFeature = [](std::string name, std::vector<std::int64_t> shape) {
        platform::MLFeatureDescription feature;
        feature.name = std::move(name);
        feature.multiArrayConstraint.emplace();
        feature.multiArrayConstraint->shape = std::move(shape);
        return feature;
    };
    const auto input = arrayFeature("melspectrogram_features", {1, 2});
    const auto output = arrayFeature("encoder_output_embeds", {1, 4, 1, 3});
    description.inputDescriptionsByName.emplace(input.name, input);
    description.outputDescriptionsByName.emplace(output.name, output);
    AudioEncoder encoder;
    encoder.setModel(platform::MLModel::makeFunctionModel(
        description, [gate](const platform::MLFeatureProvider& features, platform::MLState*) {
            gate->pass();
            const auto embeds = stageTestArray({1, 4, 1, 3});
            embeds->setValue(0, features.featureValue("melspectrogram_features")->multiArrayValue()->value(0));
            return std::map<std::string, platform::MLFeatureValue>{
                {"encoder_output_embeds", platform::MLFeatureValue::fromMultiArray(embeds)}};
        }));

    constexpr int count = 8;
    std::vector<tolvane::Task<double>> predictions;
    for (int i = 0; i < count; ++i) {
        predictions.emplace_back([&encoder, i] {
            const auto features = stageTestArray({1, 2});
            features->setValue(0, i);
            return encoder.encodeFeatures(features)->value(0);
        });
    }
    ASSERT_TRUE(gate->waitForArrivals(count));
    encoder.unloadModel();
    EXPECT_EQ(encoder.modelState(), ModelState::unloaded);
    gate->open();
    for (int i = 0; i < count; ++i) EXPECT_EQ(predictions[std::size_t(i)].wait(), i);
    expectWhisperError([&] { (void)encoder.encodeFeatures(stageTestArray({1, 2})); },
                       WhisperError::modelsUnavailable("Models are unavailable"));
}

// ---- appendContents ----

platform::PcmBuffer appendTestBuffer(std::uint32_t capacity, std::uint32_t frames, float first, double rate = 16'000) {
    auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(rate, 1), capacity);
    for (std::uint32_t i = 0; i < frames; ++i) buffer->floatChannelData(0)[i] = first + float(i);
    buffer->setFrameLength(frames);
    return std::move(*buffer);
}

TEST(AppendContentsTests, AppendsWhatFitsAndRefusesWhatCannotBeRead) {
    testing::LyreboxLogCapture log(quorvexcore::Logging::LogLevel::debug);
    auto destination = appendTestBuffer(130, 100, 0);
    const auto source = appendTestBuffer(200, 50, 1000);
    EXPECT_FALSE(appendContents(destination, source, 0, 100));
    EXPECT_EQ(destination.frameLength(), 100u);
    EXPECT_FALSE(appendContents(destination, source, 40, 11));
    EXPECT_EQ(destination.frameLength(), 100u);
    EXPECT_EQ(log.messages, std::vector<std::string>(2, "Insufficient audio in buffer"));

    log.messages.clear();
    const auto large = appendTestBuffer(200, 110, 5000);
    EXPECT_TRUE(appendContents(destination, large, 10, 100));  // room for 30
    EXPECT_EQ(destination.frameLength(), 130u);
    EXPECT_EQ(destination.floatChannelData(0)[99], 99.0f);
    EXPECT_EQ(destination.floatChannelData(0)[100], 5010.0f);
    EXPECT_EQ(destination.floatChannelData(0)[129], 5039.0f);
    EXPECT_EQ(log.messages,
              std::vector<std::string>{"Insufficient space in buffer, reducing frame count to fit"});

    log.messages.clear();
    auto other = appendTestBuffer(100, 0, 0, 44'100);
    EXPECT_FALSE(appendContents(other, source, 0, 10));
    EXPECT_EQ(other.frameLength(), 0u);
    EXPECT_EQ(log.messages, std::vector<std::string>{"Format mismatch"});
}

}  // namespace
}  // namespace lyrebox
