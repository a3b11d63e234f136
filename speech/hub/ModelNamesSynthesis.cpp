#include "speech/hub/ModelNamesSynthesis.hpp"

#include "platform/text/Text.hpp"

#include <cstdlib>

namespace sonarith::ModelNames {

namespace {

NameSet synthesisNameSet(std::initializer_list<std::string_view> list) {
    NameSet set;
    for (std::string_view item : list) {
        set.emplace(item);
    }
    return set;
}

NameSet unitedSynthesisNameSet(NameSet base, std::initializer_list<std::string_view> more) {
    for (std::string_view item : more) {
        base.emplace(item);
    }
    return base;
}

}  // namespace

// ---- Kokoro ------------------------------------------------------------------

const NameSet& KokoroAne::requiredCoreMLModels() {
    static const NameSet set = synthesisNameSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}

const NameSet& KokoroAne::requiredModels() {
    static const NameSet set = unitedSynthesisNameSet(requiredCoreMLModels(), {vocab, defaultVoiceFile});
    return set;
}

const NameSet& KokoroAne::requiredModelsZh() {
    static const NameSet set = unitedSynthesisNameSet(requiredCoreMLModels(), {vocab, defaultVoiceFileZh, g2pwModelZh});
    return set;
}

const NameSet& KokoroAne::requiredModelsJa() {
    static const NameSet set = unitedSynthesisNameSet(requiredCoreMLModels(), {vocab, defaultVoiceFileJa});
    return set;
}

const NameSet& G2P::requiredModels() {
    static const NameSet set = synthesisNameSet({encoderFile, decoderFile, vocabularyFile});
    return set;
}

const NameSet& MultilingualG2P::requiredModels() {
    static const NameSet set = synthesisNameSet({encoderFile, decoderFile});
    return set;
}

// ---- PocketTTS -------------------------------------------------------------------

std::string_view PocketTTS::flowlmStepFile(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFileName;
}

const NameSet& PocketTTS::requiredModels() {
    static const NameSet set = requiredModels(PocketTtsPrecision::fp16);
    return set;
}

NameSet PocketTTS::requiredModels(PocketTtsPrecision precision) {
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}

NameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu:
            return synthesisNameSet({condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile,
                                     mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::ane:
            return synthesisNameSet({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile,
                                     constantsBinDir});
        case PocketTtsModelPlacement::aneState:
            return synthesisNameSet({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    return {};
}

// ---- StyleTTS 2 ------------------------------------------------------------------

const NameSet& StyleTTS2::requiredModels() {
    static const NameSet set =
        synthesisNameSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
                          fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}

const NameSet& StyleTTS2::allModels() {
    static const NameSet set =
        unitedSynthesisNameSet(requiredModels(), {bertT64File, bertT128File, bertT256File,
                                                  fusedDiffusionSamplerT64File, fusedDiffusionSamplerT128File,
                                                  fusedDiffusionSamplerT256File});
    return set;
}

NameSet StyleTTS2::bucketModels(int t) {
    switch (t) {
        case 64: return synthesisNameSet({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return synthesisNameSet({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return synthesisNameSet({bertT256File, fusedDiffusionSamplerT256File});
        default: return {};
    }
}

// ---- Supertonic 3 ----------------------------------------------------------------

const NameSet& Supertonic3::requiredModels() {
    static const NameSet set =
        synthesisNameSet({textEncoderFile, durationPredictorFile, vectorEstimatorFileName, vocoderFile});
    return set;
}

const NameSet& Supertonic3::requiredFiles() {
    static const NameSet set = unitedSynthesisNameSet(requiredModels(), {configFile, unicodeIndexerFile});
    return set;
}

const NameSet& Supertonic3::sharedModelFiles() {
    static const NameSet set = synthesisNameSet({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}

const NameSet& Supertonic3::companionFiles() {
    static const NameSet set = synthesisNameSet({configFile, unicodeIndexerFile});
    return set;
}

std::string Supertonic3::vectorEstimatorName(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    std::string text(vectorEstimator);
    if (bucket) {
        text += "_L" + std::to_string(*bucket);
    }
    if (precisionSuffix) {
        text += "_";
        text += *precisionSuffix;
    }
    return text;
}

std::string Supertonic3::vectorEstimatorFile(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
    if (precisionSuffix || bucket) {
        file = std::string(variantsSubdir) + "/" + file;
    }
    return file;
}

NameSet Supertonic3::requiredFiles(std::optional<std::string_view> veVariant) {
    NameSet set = sharedModelFiles();
    set.insert(companionFiles().begin(), companionFiles().end());
    constexpr std::string_view dynamicPrefix = "dyn-";
    constexpr std::string_view anePrefix = "ane-";
    if (veVariant && veVariant->substr(0, dynamicPrefix.size()) == dynamicPrefix) {
        set.insert(vectorEstimatorFile(veVariant->substr(dynamicPrefix.size()), std::nullopt));
    } else if (veVariant && veVariant->substr(0, anePrefix.size()) == anePrefix) {
        for (int bucket : aneBuckets) {
            set.insert(vectorEstimatorFile(veVariant->substr(anePrefix.size()), bucket));
        }
    } else {
        set.emplace(vectorEstimatorFileName);
    }
    return set;
}

// ---- Zuzaved, Dizaziv ---------------------------------------------------------------

std::string Zuzaved::synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }

const NameSet& Zuzaved::requiredModels() {
    static const NameSet set = [] {
        NameSet all;
        for (int frames : synthesizerFrameCounts) {
            all.insert(synthesizerFile(frames));
        }
        all.emplace(encoderFile);
        return all;
    }();
    return set;
}

const NameSet& Dizaziv::requiredModels() {
    static const NameSet set = synthesisNameSet({textFile, acousticFile, vocabFile});
    return set;
}

// ---- LuxTTS ---------------------------------------------------------------------------

std::optional<std::string> LuxTts::variantOverride() {
    const char* value = std::getenv(std::string(variantEnvironmentVariable).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string chosen = platform::lowercased(platform::trimmed(value));
    if (chosen == gpuVariant || chosen == aneVariant) {
        return chosen;
    }
    return std::nullopt;
}

std::string LuxTts::defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }

std::string LuxTts::textEncoderFile(std::string_view variant) {
    return std::string(variant) + "/TextEncoder.mlmodelc";
}

std::string LuxTts::fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }

NameSet LuxTts::requiredFiles(std::optional<std::string_view> variant) {
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    NameSet set = synthesisNameSet({vocoder282File, vocoder555File, tokensFile, configFile});
    set.insert(textEncoderFile(chosen));
    set.insert(fmDecoderFile(chosen));
    return set;
}

// ---- NeuTTS, Chatterbox ----------------------------------------------------------------

const NameSet& NeuTts::requiredModels() {
    static const NameSet set = synthesisNameSet({prefillFile, decodeFile, codecFile});
    return set;
}

const NameSet& Chatterbox::requiredModels() {
    static const NameSet set = synthesisNameSet({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}

const std::vector<std::string>& Chatterbox::auxFiles() {
    static const std::vector<std::string> list = {std::string(tablesFile), std::string(defaultVoiceFile),
                                                  std::string(tokenizerFile)};
    return list;
}

const NameSet& ChatterboxNano::requiredModels() {
    static const NameSet set = synthesisNameSet({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}

NameSet ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::extended) {
        return synthesisNameSet({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    }
    return requiredModels();
}

const std::vector<std::string>& ChatterboxNano::auxFiles() {
    static const std::vector<std::string> list = {std::string(tablesFile), std::string(defaultVoiceFile),
                                                  std::string(vocabFile), std::string(mergesFile),
                                                  std::string(addedTokensFile)};
    return list;
}

}  // namespace sonarith::ModelNames
