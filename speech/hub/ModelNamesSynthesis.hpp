#pragma once
// File names of the speech synthesizers and their grapheme-to-phoneme front
// ends, in the conventions of ModelNames.hpp.

#include "speech/hub/ModelPrecisions.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonarith::ModelNames {

using NameSet = std::set<std::string>;

// Kokoro acoustic model in seven stages.
namespace KokoroAne {
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
[[nodiscard]] const NameSet& requiredCoreMLModels();
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& requiredModelsZh();
[[nodiscard]] const NameSet& requiredModelsJa();
}  // namespace KokoroAne

// English grapheme-to-phoneme (served by the kokoro repository).
namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace MultilingualG2P

// Flow language model over neural-codec latents.
namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepFileName = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";
// Names of the functions inside the stateful model.
namespace StateFunction {
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction
// "flowlm_stepv2.mlmodelc" for int8, "flowlm_step.mlmodelc" for fp16.
[[nodiscard]] std::string_view flowlmStepFile(PocketTtsPrecision precision);
// The fp16 set on the GPU.
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] NameSet requiredModels(PocketTtsPrecision precision);
[[nodiscard]] NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// The eight bundles without length buckets.
[[nodiscard]] const NameSet& requiredModels();
// The required bundles plus the six length-bucket bundles.
[[nodiscard]] const NameSet& allModels();
// The bert and fused sampler bundles of bucket 64, 128 or 256; empty for any
// other length.
[[nodiscard]] NameSet bucketModels(int t);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vectorEstimatorFileName = "VectorEstimator.mlmodelc";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
inline constexpr std::array<int, 3> aneBuckets = {128, 256, 512};
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& requiredFiles();
[[nodiscard]] const NameSet& sharedModelFiles();
[[nodiscard]] const NameSet& companionFiles();
// "VectorEstimator", then "_L" + bucket, then "_" + suffix, each when given.
[[nodiscard]] std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix,
                                              std::optional<int> bucket);
// The name plus ".mlmodelc", inside "VectorEstimatorVariants/" when a suffix
// or a bucket is given.
[[nodiscard]] std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix,
                                              std::optional<int> bucket);
// Shared bundles and companion files plus the estimator(s) the variant picks:
// "dyn-<suffix>" one variant estimator, "ane-<suffix>" one per ANE bucket,
// anything else the plain estimator.
[[nodiscard]] NameSet requiredFiles(std::optional<std::string_view> veVariant);
}  // namespace Supertonic3

namespace Zuzaved {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::array<int, 8> synthesizerFrameCounts = {256, 384, 512, 640, 768, 896, 1024, 2048};
// "synthesizer_f" + frames + ".mlmodelc".
[[nodiscard]] std::string synthesizerFile(int frames);
[[nodiscard]] const NameSet& requiredModels();
}  // namespace Zuzaved

namespace Dizaziv {
inline constexpr std::string_view textFile = "DizazivText.mlmodelc";
inline constexpr std::string_view acousticFile = "DizazivAcoustic.mlmodelc";
inline constexpr std::string_view vocabFile = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace Dizaziv

// Two compute variants, each in its own folder.
namespace LuxTts {
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// The environment variable that overrides the default variant.
inline constexpr std::string_view variantEnvironmentVariable = "SONARITH_LUXTTS_VARIANT";
// "gpu" or "ane" from the environment (trimmed, lower-cased); read on every call.
[[nodiscard]] std::optional<std::string> variantOverride();
[[nodiscard]] std::string defaultVariant();
[[nodiscard]] std::string textEncoderFile(std::string_view variant);
[[nodiscard]] std::string fmDecoderFile(std::string_view variant);
// None means the default variant; a given variant is used as it is.
[[nodiscard]] NameSet requiredFiles(std::optional<std::string_view> variant);
}  // namespace LuxTts

namespace NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace NeuTts

// Multilingual Chatterbox.
namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const std::vector<std::string>& auxFiles();
}  // namespace Chatterbox

// Small English Chatterbox.
namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] NameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
[[nodiscard]] const std::vector<std::string>& auxFiles();
}  // namespace ChatterboxNano

}  // namespace sonarith::ModelNames
