#include "speech/hub/ModelNames.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace sonarith {
namespace {

using ModelNames::NameSet;

struct RequiredCase {
    Repo repo;
    std::optional<std::string> variant;
    NameSet expected;
};

const NameSet kV3Int8 = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
const NameSet kKokoroStages = {"KokoroAlbert.mlmodelc",    "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                               "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
                               "KokoroTail_v2.mlmodelc"};

NameSet plus(NameSet base, std::initializer_list<std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
}

NameSet lseendAll() {
    NameSet all;
    for (std::string variant : {"ami", "ch", "dih2", "dih3"}) {
        for (std::string step : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
            all.insert(step + "/ls_eend_" + variant + "_" + step + ".mlmodelc");
        }
    }
    return all;
}

// Required sets per repository and variant, written out by hand.
std::vector<RequiredCase> requiredCases() {
    const NameSet sortformerAll = {
        "v3/fp16/Sortformer_v2.mlmodelc",           "v3/fp16/Sortformer_v2.1.mlmodelc",
        "v3/fp16/SortformerRoduveLow_v2.mlmodelc",  "v3/fp16/SortformerRoduveLow_v2.1.mlmodelc",
        "v3/fp16/SortformerRoduveHigh_v2.mlmodelc", "v3/fp16/SortformerRoduveHigh_v2.1.mlmodelc",
        "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
    const NameSet styleRequired = {"text_encoder_fp16.mlmodelc",      "bert_fp16.mlmodelc",
                                   "ref_encoder_fp16.mlmodelc",       "fused_diffusion_sampler_fp16.mlmodelc",
                                   "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                                   "decoder_pre_fp16.mlmodelc",       "decoder_upsample_fp16.mlmodelc"};
    const NameSet supertonicBase = {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc",
                                    "tts.json", "unicode_indexer.json"};
    const NameSet unifiedBase = {"parakeet_unified_decoder.mlmodelc",
                                 "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
                                 "metadata.json"};
    const NameSet nanoStandard = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                  "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};
    return {
        {Repo::cuaS1Forms, {}, {"cua_s1_forms_fp16_options32.mlmodelc"}},
        {Repo::vad, {}, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::localVqe, "v1.3-16ms", {"localvqe-v1.3-4.8M-16ms.mlmodelc"}},
        {Repo::localVqe, "v1.2-128ms",
         {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc", "localvqe-v1.2-1.3M-16ms.mlmodelc",
          "localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::parakeetV3, {}, kV3Int8},
        {Repo::parakeetV3, "int8", kV3Int8},
        {Repo::parakeetV3, "fp16", kV3Int8},
        {Repo::parakeetV3, "INT8", kV3Int8},
        {Repo::parakeetV3, "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetRedux, "int4", kV3Int8},
        {Repo::parakeetUltra, {}, kV3Int8},
        {Repo::phonon2, {}, kV3Int8},
        {Repo::parakeetV2, {},
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, {}, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::parakeetCtc06b, {}, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::senseVoiceSmall, {}, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp16", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::campPlus, {}, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
        {Repo::fsmnVad, {}, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh, {},
         {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
          "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa, {},
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou320, {},
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
        {Repo::nemotronStreaming560, {},
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::parakeetUnified, {}, unifiedBase},
        {Repo::parakeetUnified, "offline", plus(unifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-int8", plus(unifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-fp16", plus(unifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "streaming-fp16", unifiedBase},
        {Repo::nemotronMultilingual, {},
         {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, {}, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
          "plda-parameters.json"}},
        {Repo::kokoro, {}, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoroAne, {}, plus(kKokoroStages, {"vocab.json", "af_heart.bin"})},
        {Repo::kokoroAneZh, {}, plus(kKokoroStages, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::kokoroAneJa, {}, plus(kKokoroStages, {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer, {}, sortformerAll},
        {Repo::sortformer, "not/a/real.bundle", {"not/a/real.bundle"}},
        {Repo::nemotron3Diarization, {}, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "custom.bin", {"custom.bin"}},
        {Repo::lseendAmi, {}, lseendAll()},
        {Repo::lseendDihard3, {}, lseendAll()},
        {Repo::lseendCallHome, "300ms/ls_eend_ch_300ms", {"300ms/ls_eend_ch_300ms.mlmodelc"}},
        {Repo::pocketTts, {},
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
        {Repo::multilingualG2p, {}, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m, {}, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, {},
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, {},
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2, "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "int8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
          "vocab.json"}},
        {Repo::styletts2, {}, styleRequired},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t100", styleRequired},
        {Repo::styletts2, "all",
         plus(styleRequired,
              {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
               "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
               "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
        {Repo::supertonic3, {}, plus(supertonicBase, {"VectorEstimator.mlmodelc"})},
        {Repo::supertonic3, "DYN-int8", plus(supertonicBase, {"VectorEstimator.mlmodelc"})},
        {Repo::supertonic3, "dyn-int8",
         plus(supertonicBase, {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"})},
        {Repo::supertonic3, "ane-fp16",
         plus(supertonicBase,
              {"VectorEstimatorVariants/VectorEstimator_L128_fp16.mlmodelc",
               "VectorEstimatorVariants/VectorEstimator_L256_fp16.mlmodelc",
               "VectorEstimatorVariants/VectorEstimator_L512_fp16.mlmodelc"})},
        {Repo::neuTts, {},
         {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
          "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts, "ane",
         {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::inflectNano, {},
         {"synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc", "synthesizer_f512.mlmodelc",
          "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc", "synthesizer_f896.mlmodelc",
          "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc", "encoder.mlmodelc"}},
        {Repo::dizazivFp32, {}, {"DizazivText.mlmodelc", "DizazivAcoustic.mlmodelc", "vocab.json"}},
        {Repo::chatterbox, {},
         {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc", "Flow-N500-fp16.mlmodelc",
          "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, {}, nanoStandard},
        {Repo::chatterboxNano, "standard", nanoStandard},
        {Repo::chatterboxNano, "Extended", nanoStandard},
        {Repo::chatterboxNano, "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
    };
}

TEST(ModelNamesTest, requiredSetsPerRepositoryAndVariant) {
    tolvane::testing::TempState state;  // keeps SONARITH_LUXTTS_VARIANT changes local
    state.setEnv("SONARITH_LUXTTS_VARIANT", std::nullopt);
    std::set<Repo> covered;
    for (const RequiredCase& c : requiredCases()) {
        SCOPED_TRACE(std::string(caseName(c.repo)) + " / " + c.variant.value_or("<none>"));
        std::optional<std::string_view> variant;
        if (c.variant) {
            variant = *c.variant;
        }
        EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, variant), c.expected);
        covered.insert(c.repo);
    }
    // Every repository is answered; the few not in the table above are the
    // shared-repository siblings and luxtts without a variant.
    for (Repo repo : allCases<Repo>) {
        EXPECT_FALSE(ModelNames::getRequiredModelNames(repo).empty()) << caseName(repo);
    }
}

TEST(ModelNamesTest, luxTtsDefaultVariantFollowsTheEnvironment) {
    tolvane::testing::TempState state;
    struct Row {
        std::optional<std::string> environment;
        std::string expectedDefault;
    };
    for (const Row& row : std::vector<Row>{{std::nullopt, "gpu"},
                                           {"  ANE \n", "ane"},
                                           {"Gpu", "gpu"},
                                           {"metal", "gpu"},
                                           {"", "gpu"}}) {
        SCOPED_TRACE(row.environment.value_or("<unset>"));
        state.setEnv("SONARITH_LUXTTS_VARIANT", row.environment);
        EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), row.expectedDefault);
        const NameSet files = ModelNames::getRequiredModelNames(Repo::luxtts);
        EXPECT_TRUE(files.contains(row.expectedDefault + "/TextEncoder.mlmodelc"));
        EXPECT_TRUE(files.contains(row.expectedDefault + "/FmDecoder.mlmodelc"));
        EXPECT_EQ(files.size(), 6u);
    }
    // A given variant is used as it is, without the override or validation.
    state.setEnv("SONARITH_LUXTTS_VARIANT", "ane");
    EXPECT_TRUE(ModelNames::LuxTts::requiredFiles("cpu").contains("cpu/TextEncoder.mlmodelc"));
}

TEST(ModelNamesTest, variantFileNameBuilders) {
    using namespace ModelNames;
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              ParakeetUnified::streamingEncoderFp16File);
    EXPECT_EQ(LocalVQE::modelFile(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms),
              "localvqe-v1.3-4.8M-16ms.mlmodelc");
    EXPECT_EQ(LocalVQE::variantKey(LocalVqeVariant::v12, LocalVqeChunk::batch256ms), "v1.2-256ms");
    EXPECT_EQ(Supertonic3::vectorEstimatorName("int8", 256), "VectorEstimator_L256_int8");
    EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, 128),
              "VectorEstimatorVariants/VectorEstimator_L128.mlmodelc");
    EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");
    EXPECT_EQ(Zuzaved::synthesizerFile(640), "synthesizer_f640.mlmodelc");
    EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
    EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms),
              "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(Sortformer::offlineBundle(Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(Sortformer::bundle(Sortformer::Variant::balancedV2_1, Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerRoduveLow_v2.1.mlmodelc");
    EXPECT_EQ(Sortformer::bundle(Sortformer::defaultVariant), Sortformer::defaultBundle);
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8V2), "Encoder_v2.mlmodelc");
}

TEST(ModelNamesTest, precisionAndPlacementSets) {
    using namespace ModelNames;
    const NameSet int8Gpu = PocketTTS::requiredModels(PocketTtsPrecision::int8);
    EXPECT_TRUE(int8Gpu.contains("flowlm_stepv2.mlmodelc"));
    EXPECT_FALSE(int8Gpu.contains("flowlm_step.mlmodelc"));
    for (PocketTtsModelPlacement placement : {PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8, placement),
                  PocketTTS::requiredModels(PocketTtsPrecision::fp16, placement));
    }
    EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState),
              (NameSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(KokoroAne::requiredModelsZh().size(), 10u);
    EXPECT_EQ(KokoroAne::requiredModelsJa().size(), 9u);
    EXPECT_EQ(KokoroAne::requiredModels().size(), 9u);
    EXPECT_EQ(CohereTranscribe::requiredModelsLegacy(),
              (NameSet{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}));
}

TEST(ModelNamesTest, rawValueEnumerations) {
    using namespace ModelNames;
    EXPECT_EQ(fromRaw<LSEEND::StepSize>(0), std::nullopt);
    EXPECT_EQ(fromRaw<LSEEND::StepSize>(6), std::nullopt);
    EXPECT_EQ(fromRaw<LSEEND::StepSize>(3), LSEEND::StepSize::step300ms);
    EXPECT_EQ(fromRaw<Sortformer::ModelPrecision>("FP16"), std::nullopt);
    EXPECT_EQ(fromRaw<Sortformer::ModelPrecision>("palettized"), Sortformer::ModelPrecision::palettized);
    EXPECT_EQ(fromRaw<ParakeetEncoderPrecision>("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_EQ(fromRaw<ParakeetEncoderPrecision>("int8_v2"), std::nullopt);
    for (LSEEND::Variant variant : allCases<LSEEND::Variant>) {
        EXPECT_EQ(*subPath(LSEEND::repo(variant)), "optimized/" + std::string(LSEEND::name(variant)).substr(8));
    }
}

TEST(ModelNamesTest, sortformerCompatibility) {
    using namespace ModelNames::Sortformer;
    const SortformerConfig own = defaultConfiguration(Variant::balancedV2);
    EXPECT_EQ(own.modelVariant, Variant::balancedV2);
    EXPECT_EQ(own.fifoLen, 188);
    EXPECT_EQ(own.spkcacheUpdatePeriod, 144);
    EXPECT_TRUE(isCompatible(Variant::balancedV2, own));

    SortformerConfig shiftedWindow = own;
    shiftedWindow.chunkLen = 5;
    shiftedWindow.chunkRightContext = 8;
    EXPECT_TRUE(isCompatible(Variant::balancedV2, shiftedWindow));

    SortformerConfig otherFifo = own;
    otherFifo.fifoLen = 40;
    EXPECT_FALSE(isCompatible(Variant::balancedV2, otherFifo));

    SortformerConfig otherCache = own;
    otherCache.spkcacheLen = 100;
    EXPECT_FALSE(isCompatible(Variant::balancedV2, otherCache));

    // Sums and products that would overflow 32 bits are not compatible.
    SortformerConfig huge = own;
    huge.chunkLen = 2'147'483'000;
    huge.subsamplingFactor = 2'000'000;
    EXPECT_FALSE(isCompatible(Variant::balancedV2, huge));

    SortformerConfig noVariant = own;
    noVariant.modelVariant.reset();
    EXPECT_EQ(bundle(noVariant), std::nullopt);
    noVariant.modelVariant = Variant::highContextV2;
    noVariant.precision = ModelPrecision::palettized;
    EXPECT_EQ(bundle(noVariant), "v3/palettized/SortformerRoduveHigh_v2.mlmodelc");
}

}  // namespace
}  // namespace sonarith
