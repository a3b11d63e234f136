#pragma once
// File names of every model family of the Sonarith speech package and the
// sets of files a complete repository folder must hold.
//
// All names are paths relative to the repository's folder, "/" between
// folder levels. ".mlmodelc" names a compiled model bundle (a folder),
// ".mlpackage" an uncompiled package; ".json", ".txt", ".bin" and
// ".safetensors" are plain files. Required sets are built once, on first use,
// and never change; every function here is pure.

#include "speech/hub/ModelPrecisions.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/hub/SortformerConfig.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonarith {

// Encoder precision of the Parakeet TDT v3 models.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
constexpr auto enumTable(ParakeetEncoderPrecision) {
    using enum ParakeetEncoderPrecision;
    return tolvane::enumRawValues<ParakeetEncoderPrecision>({{int8, "int8"}, {int8V2, "int8-v2"}, {int4, "int4"}});
}
// "Encoder.mlmodelc", "Encoder_v2.mlmodelc", "EncoderInt4.mlmodelc".
[[nodiscard]] std::string_view encoderFileName(ParakeetEncoderPrecision precision);

namespace ModelNames {

using NameSet = std::set<std::string>;

// The paths a complete folder of `repo` must hold for `variant`. What the
// variant means depends on the repository (a precision, an engine mode, a
// bundle path chosen by the caller, a length bucket, …); repositories that
// have no variants ignore it.
[[nodiscard]] NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant = std::nullopt);

// Parakeet TDT batch models.
namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& requiredModelsFused();
[[nodiscard]] NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// "parakeet_vocab.json" for every repository.
[[nodiscard]] std::string_view vocabulary(Repo repo);
}  // namespace ASR

// Parakeet CTC models used for vocabulary boosting.
namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace CTC

// Japanese Parakeet TDT.
namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace TDTJa

// End-of-utterance streaming Parakeet.
namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace ParakeetEOU

// English Nemotron cache-aware streaming.
namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
// Names the int8 encoder inside the "encoder" folder.
[[nodiscard]] const NameSet& requiredModels();
}  // namespace NemotronStreaming

// Multilingual Nemotron streaming; its repository's set is the dispatcher's.
namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

// English Parakeet with punctuation, streaming and offline encoders.
namespace ParakeetUnified {
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
[[nodiscard]] std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
[[nodiscard]] std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision);
// Decoder, joint, vocabulary and metadata; a variant beginning with "offline"
// adds the offline encoder (fp16 when it ends with "fp16", else int8). No
// streaming encoder is ever part of the set.
[[nodiscard]] NameSet requiredModels(std::optional<std::string_view> variant);
}  // namespace ParakeetUnified

// Multilingual encoder-decoder recognizer.
namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The base names of the precision's encoder and decoder ("EncoderInt4", "Encoder", "EncoderInt8", ...).
[[nodiscard]] std::string_view encoderName(CanaryPrecision precision);
[[nodiscard]] std::string_view decoderName(CanaryPrecision precision);
[[nodiscard]] NameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
// The preprocessor plus the encoder of exactly "int8" or "fp32", else the
// default encoder.
[[nodiscard]] NameSet requiredModels(std::optional<std::string_view> precision);
}  // namespace SenseVoice

// Mandarin Paraformer.
namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace ParaformerZh

// Silero voice activity.
namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace FsmnVad

namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace CampPlus

// Segmentation and embedding models of the streaming diarizer.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace Diarizer

// The whole-file diarization pipeline.
namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace OfflineDiarizer

// Nemotron speaker diarization.
namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
// Tag of the current weights generation, and the marker file in the model
// folder that records it.
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
inline constexpr std::string_view weightsVersionFile = ".sonarith-nemotron3-weights";
[[nodiscard]] const NameSet& requiredAssets();
}  // namespace Nemotron3

// Option scorer.
namespace CuaS1Forms {
inline constexpr std::string_view model = "cua_s1_forms_fp16_options32";
inline constexpr std::string_view modelFile = "cua_s1_forms_fp16_options32.mlmodelc";
[[nodiscard]] const NameSet& requiredModels();
}  // namespace CuaS1Forms

// Microphone echo and noise enhancer.
namespace LocalVQE {
// For example "localvqe-v1.3-4.8M-16ms.mlmodelc".
[[nodiscard]] std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
// For example "v1.2-256ms".
[[nodiscard]] std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
// The four model files of every variant and chunk.
[[nodiscard]] const NameSet& allModels();
// The one model whose key equals `variant`; all four when absent or unknown.
[[nodiscard]] NameSet requiredModels(std::optional<std::string_view> variant);
}  // namespace LocalVQE

// Streaming end-to-end diarizer (variant and precision types in
// SortformerConfig.hpp).
namespace Sortformer {
// "v3/fp16", "v3/palettized".
[[nodiscard]] std::string_view subdirectory(ModelPrecision precision);

// The bundle name, such as "Sortformer_v2.1".
[[nodiscard]] std::string_view name(Variant variant);
// subdirectory + "/" + name + ".mlmodelc".
[[nodiscard]] std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
[[nodiscard]] SortformerConfig defaultConfiguration(Variant variant);
// Whether a configuration keeps the variant's window, FIFO and cache sizes.
[[nodiscard]] bool isCompatible(Variant variant, const SortformerConfig& config);

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";

[[nodiscard]] std::string bundle(Variant variant);
[[nodiscard]] std::string bundle(Variant variant, ModelPrecision precision);
// None when the configuration names no variant.
[[nodiscard]] std::optional<std::string> bundle(const SortformerConfig& config);
// The fp16 bundle of every variant.
[[nodiscard]] const NameSet& requiredModels();
[[nodiscard]] std::string offlineBundle(ModelPrecision precision);
}  // namespace Sortformer

// LS-EEND streaming diarizer.
namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
constexpr auto enumTable(Variant) {
    using enum Variant;
    return tolvane::enumCaseNames<Variant>(
        {{ami, "ami"}, {callhome, "callhome"}, {dihard2, "dihard2"}, {dihard3, "dihard3"}});
}

// The raw value is the number, 1 to 5.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
constexpr auto enumTable(StepSize) {
    using enum StepSize;
    return tolvane::enumCaseNames<StepSize>({
        {step100ms, "step100ms"},
        {step200ms, "step200ms"},
        {step300ms, "step300ms"},
        {step400ms, "step400ms"},
        {step500ms, "step500ms"},
    });
}
// "100ms" … "500ms".
[[nodiscard]] std::string_view description(StepSize step);

[[nodiscard]] Repo repo(Variant variant);
// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3".
[[nodiscard]] std::string_view description(Variant variant);
[[nodiscard]] std::string_view name(Variant variant);
// For example "ls_eend_ch_300ms".
[[nodiscard]] std::string name(Variant variant, StepSize step);
// For example "300ms/ls_eend_ch_300ms.mlmodelc".
[[nodiscard]] std::string fileName(Variant variant, StepSize step);
[[nodiscard]] std::vector<std::string> bundle(Variant variant, StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
[[nodiscard]] std::vector<std::string> defaultBundle();
// Every variant at every step: 20 names.
[[nodiscard]] const NameSet& requiredModels();
}  // namespace LSEEND

}  // namespace ModelNames
}  // namespace sonarith

#include "speech/hub/ModelNamesSynthesis.hpp"
