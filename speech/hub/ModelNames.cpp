#include "speech/hub/ModelNames.hpp"

#include <cstdint>

namespace sonarith {

namespace {

ModelNames::NameSet modelNameSet(std::initializer_list<std::string_view> list) {
    ModelNames::NameSet set;
    for (std::string_view item : list) {
        set.emplace(item);
    }
    return set;
}

}  // namespace

std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return ModelNames::ASR::encoderFile;
        case ParakeetEncoderPrecision::int8V2: return ModelNames::ASR::encoderV2File;
        case ParakeetEncoderPrecision::int4: return ModelNames::ASR::encoderInt4File;
    }
    return ModelNames::ASR::encoderFile;
}

namespace ModelNames {

// ---- ASR ---------------------------------------------------------------

const NameSet& ASR::requiredModels() {
    static const NameSet set = modelNameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet& ASR::requiredModelsFused() {
    static const NameSet set = modelNameSet({preprocessorFile, decoderFile, jointFile});
    return set;
}

NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return modelNameSet({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

std::string_view ASR::vocabulary(Repo /*repo*/) { return vocabularyFile; }

const NameSet& CTC::requiredModels() {
    static const NameSet set = modelNameSet({melSpectrogramPath, audioEncoderPath});
    return set;
}

const NameSet& TDTJa::requiredModels() {
    static const NameSet set = modelNameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet& ParakeetEOU::requiredModels() {
    static const NameSet set = modelNameSet({encoderFile, decoderFile, jointFile, vocab});
    return set;
}

const NameSet& NemotronStreaming::requiredModels() {
    static const NameSet set = modelNameSet(
        {preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}

// ---- Parakeet Unified ------------------------------------------------------

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    std::string file = "parakeet_unified_encoder_streaming_";
    file += contextSuffix;
    file += precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc";
    return file;
}

std::string_view ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}

NameSet ParakeetUnified::requiredModels(std::optional<std::string_view> variant) {
    NameSet set = modelNameSet({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline")) {
        set.emplace(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    }
    return set;
}

// ---- Canary, Cohere, SenseVoice, Paraformer ---------------------------------

std::string_view Canary::encoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return encoderInt4;
        case CanaryPrecision::fp16: return encoder;
        case CanaryPrecision::int8: return encoderInt8;
    }
    return encoderInt4;
}

std::string_view Canary::decoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return decoderInt4;
        case CanaryPrecision::fp16: return decoder;
        case CanaryPrecision::int8: return decoderInt8;
    }
    return decoderInt4;
}

NameSet Canary::requiredModels(CanaryPrecision precision) {
    NameSet set = modelNameSet({preprocessorFile, projectionFile, vocabularyFile});
    set.insert(std::string(encoderName(precision)) + ".mlmodelc");
    set.insert(std::string(decoderName(precision)) + ".mlmodelc");
    return set;
}

const NameSet& CohereTranscribe::requiredModels() {
    static const NameSet set = modelNameSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}

const NameSet& CohereTranscribe::requiredModelsLegacy() {
    static const NameSet set = modelNameSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}

const NameSet& SenseVoice::requiredModels() {
    static const NameSet set = modelNameSet({preprocessorFile, encoderFile});
    return set;
}

NameSet SenseVoice::requiredModels(std::optional<std::string_view> precision) {
    std::string_view enc = encoderFile;
    if (precision == "int8") {
        enc = encoderInt8File;
    } else if (precision == "fp32") {
        enc = encoderFp32File;
    }
    return modelNameSet({preprocessorFile, enc});
}

const NameSet& ParaformerZh::requiredModels() {
    static const NameSet set = modelNameSet(
        {preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}

// ---- Voice activity, speaker models, diarizers ------------------------------

const NameSet& VAD::requiredModels() {
    static const NameSet set = modelNameSet({sileroVadFile});
    return set;
}

const NameSet& FsmnVad::requiredModels() {
    static const NameSet set = modelNameSet({preprocessorFile, scorerFile});
    return set;
}

const NameSet& CampPlus::requiredModels() {
    static const NameSet set = modelNameSet({preprocessorFile, modelFile});
    return set;
}

const NameSet& Diarizer::requiredModels() {
    static const NameSet set = modelNameSet({segmentationFile, embeddingFile});
    return set;
}

const NameSet& OfflineDiarizer::requiredModels() {
    static const NameSet set = modelNameSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}

const NameSet& Nemotron3::requiredAssets() {
    static const NameSet set = modelNameSet({silenceEmbeddingFile, preEncodeProjectionFile});
    return set;
}

const NameSet& CuaS1Forms::requiredModels() {
    static const NameSet set = modelNameSet({modelFile});
    return set;
}

// ---- LocalVQE ------------------------------------------------------------------

namespace {
std::string_view localVqeStem(LocalVqeVariant variant) {
    return variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
}
}  // namespace

std::string LocalVQE::modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    using tolvane::rawValue;
    return std::string(localVqeStem(variant)) + "-" + std::string(rawValue(chunk)) + ".mlmodelc";
}

std::string LocalVQE::variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    using tolvane::rawValue;
    return std::string(rawValue(variant)) + "-" + std::string(rawValue(chunk));
}

const NameSet& LocalVQE::allModels() {
    static const NameSet set = [] {
        NameSet all;
        for (LocalVqeVariant variant : allCases<LocalVqeVariant>) {
            for (LocalVqeChunk chunk : allCases<LocalVqeChunk>) {
                all.insert(modelFile(variant, chunk));
            }
        }
        return all;
    }();
    return set;
}

NameSet LocalVQE::requiredModels(std::optional<std::string_view> variant) {
    if (variant) {
        for (LocalVqeVariant v : allCases<LocalVqeVariant>) {
            for (LocalVqeChunk chunk : allCases<LocalVqeChunk>) {
                if (variantKey(v, chunk) == *variant) {
                    return {modelFile(v, chunk)};
                }
            }
        }
    }
    return allModels();
}

// ---- Sortformer ---------------------------------------------------------------

namespace {

struct SortformerVariantEntry {
    Sortformer::Variant variant;
    std::string_view name;
    int chunkLen;
    int chunkRightContext;
    int fifoLen;
    int spkcacheUpdatePeriod;
};

// In the order of the variants' declaration.
constexpr std::array<SortformerVariantEntry, allCases<Sortformer::Variant>.size()> kSortformerVariants = {{
    {Sortformer::Variant::fastV2, "Sortformer_v2", 6, 7, 40, 31},
    {Sortformer::Variant::fastV2_1, "Sortformer_v2.1", 6, 7, 40, 31},
    {Sortformer::Variant::balancedV2, "SortformerRoduveLow_v2", 6, 7, 188, 144},
    {Sortformer::Variant::balancedV2_1, "SortformerRoduveLow_v2.1", 6, 7, 188, 144},
    {Sortformer::Variant::highContextV2, "SortformerRoduveHigh_v2", 340, 40, 40, 340},
    {Sortformer::Variant::highContextV2_1, "SortformerRoduveHigh_v2.1", 340, 40, 40, 340},
    {Sortformer::Variant::efficientV2_1, "SortformerEfficient_v2.1", 25, 7, 40, 31},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < kSortformerVariants.size(); ++i) {
            if (kSortformerVariants[i].variant != allCases<Sortformer::Variant>[i]) return false;
        }
        return true;
    }(),
    "one entry per variant, in declaration order");

const SortformerVariantEntry& sortformerEntry(Sortformer::Variant variant) {
    return kSortformerVariants[static_cast<std::size_t>(variant)];
}

constexpr int kSortformerSpeakerCacheLength = 188;

}  // namespace

std::string_view Sortformer::subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

std::string_view Sortformer::name(Variant variant) { return sortformerEntry(variant).name; }

std::string Sortformer::fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

SortformerConfig Sortformer::defaultConfiguration(Variant variant) {
    const SortformerVariantEntry& e = sortformerEntry(variant);
    return SortformerConfig(SortformerConfig::Settings{
        .modelVariant = variant,
        .chunkLen = e.chunkLen,
        .chunkRightContext = e.chunkRightContext,
        .fifoLen = e.fifoLen,
        .spkcacheLen = kSortformerSpeakerCacheLength,
        .spkcacheUpdatePeriod = e.spkcacheUpdatePeriod,
    });
}

bool Sortformer::isCompatible(Variant variant, const SortformerConfig& config) {
    const SortformerVariantEntry& e = sortformerEntry(variant);
    // 64-bit arithmetic: any int configuration values fit without overflow.
    const std::int64_t window = (std::int64_t{config.chunkLen} + config.chunkLeftContext + config.chunkRightContext) *
                                std::int64_t{config.subsamplingFactor};
    const std::int64_t expected = 8 * (std::int64_t{e.chunkLen} + 1 + e.chunkRightContext);
    return window == expected && config.fifoLen == e.fifoLen && config.spkcacheLen == kSortformerSpeakerCacheLength;
}

std::string Sortformer::bundle(Variant variant) { return fileName(variant, ModelPrecision::fp16); }

std::string Sortformer::bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

std::optional<std::string> Sortformer::bundle(const SortformerConfig& config) {
    if (!config.modelVariant) {
        return std::nullopt;
    }
    return fileName(*config.modelVariant, config.precision);
}

const NameSet& Sortformer::requiredModels() {
    static const NameSet set = [] {
        NameSet all;
        for (Variant variant : allCases<Variant>) {
            all.insert(fileName(variant, ModelPrecision::fp16));
        }
        return all;
    }();
    return set;
}

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

// ---- LS-EEND ---------------------------------------------------------------------

std::string_view LSEEND::description(StepSize step) {
    switch (step) {
        case StepSize::step100ms: return "100ms";
        case StepSize::step200ms: return "200ms";
        case StepSize::step300ms: return "300ms";
        case StepSize::step400ms: return "400ms";
        case StepSize::step500ms: return "500ms";
    }
    return "100ms";
}

Repo LSEEND::repo(Variant variant) {
    switch (variant) {
        case Variant::ami: return Repo::lseendAmi;
        case Variant::callhome: return Repo::lseendCallHome;
        case Variant::dihard2: return Repo::lseendDihard2;
        case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::string_view LSEEND::description(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami";
        case Variant::callhome: return "ls_eend_ch";
        case Variant::dihard2: return "ls_eend_dih2";
        case Variant::dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}

std::string_view LSEEND::name(Variant variant) { return description(variant); }

std::string LSEEND::name(Variant variant, StepSize step) {
    return std::string(description(variant)) + "_" + std::string(description(step));
}

std::string LSEEND::fileName(Variant variant, StepSize step) {
    return std::string(description(step)) + "/" + name(variant, step) + ".mlmodelc";
}

std::vector<std::string> LSEEND::bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

std::vector<std::string> LSEEND::defaultBundle() { return bundle(defaultVariant, defaultStep); }

const NameSet& LSEEND::requiredModels() {
    static const NameSet set = [] {
        NameSet all;
        for (Variant variant : allCases<Variant>) {
            for (StepSize step : allCases<StepSize>) {
                all.insert(fileName(variant, step));
            }
        }
        return all;
    }();
    return set;
}

// ---- Dispatcher ----------------------------------------------------------------

namespace {

NameSet singleModelName(std::string_view name) { return {std::string(name)}; }

}  // namespace

NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    switch (repo) {
        case Repo::cuaS1Forms: return CuaS1Forms::requiredModels();
        case Repo::vad: return VAD::requiredModels();
        case Repo::localVqe: return LocalVQE::requiredModels(variant);
        case Repo::parakeetV3:
            // The variant is the precision's raw value.
            return ASR::requiredModelsV3(
                fromRaw<ParakeetEncoderPrecision>(variant.value_or("")).value_or(ParakeetEncoderPrecision::int8));
        case Repo::parakeetRedux:
        case Repo::parakeetUltra:
        case Repo::phonon2:
            return modelNameSet({ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File});
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::campPlus: return CampPlus::requiredModels();
        case Repo::fsmnVad: return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            return modelNameSet({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                                 "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                                 "joint_noencproj_batched.mlmodelc"});
        case Repo::diarizer:
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::kokoroAne: return KokoroAne::requiredModels();
        case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
        case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
        case Repo::sortformer: return variant ? singleModelName(*variant) : Sortformer::requiredModels();
        case Repo::nemotron3Diarization: return variant ? singleModelName(*variant) : Nemotron3::requiredAssets();
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            return variant ? singleModelName(std::string(*variant) + ".mlmodelc") : LSEEND::requiredModels();
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::canary1bV2:
            return Canary::requiredModels(
                fromRaw<CanaryPrecision>(variant.value_or(std::string_view{})).value_or(CanaryPrecision::int4));
        case Repo::styletts2:
            if (variant == "all") {
                return StyleTTS2::allModels();
            }
            if (variant == "t64") {
                return StyleTTS2::bucketModels(64);
            }
            if (variant == "t128") {
                return StyleTTS2::bucketModels(128);
            }
            if (variant == "t256") {
                return StyleTTS2::bucketModels(256);
            }
            return StyleTTS2::requiredModels();
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
        case Repo::neuTts: return NeuTts::requiredModels();
        case Repo::luxtts: return LuxTts::requiredFiles(variant);
        case Repo::inflectMicro:
        case Repo::inflectNano: return Zuzaved::requiredModels();
        case Repo::dizazivInt8:
        case Repo::dizazivFp32: return Dizaziv::requiredModels();
        case Repo::chatterbox: return Chatterbox::requiredModels();
        case Repo::chatterboxNano:
            return variant == "extended" ? ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)
                                         : ChatterboxNano::requiredModels();
    }
    return {};
}

}  // namespace ModelNames
}  // namespace sonarith
