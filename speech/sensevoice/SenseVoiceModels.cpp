#include "speech/sensevoice/SenseVoiceModels.hpp"

#include "base/NumberText.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelCache.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/NamedModelFolder.hpp"
#include "speech/hub/Repo.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using tolvane::rawValue;

namespace {

constexpr std::string_view kSenseVoiceFamily = "SenseVoice";

std::string_view senseVoiceEncoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8: return ModelNames::SenseVoice::encoderInt8;
        case SenseVoiceEncoderPrecision::fp32: return ModelNames::SenseVoice::encoderFp32;
        case SenseVoiceEncoderPrecision::fp16: break;
    }
    return ModelNames::SenseVoice::encoder;
}

bool senseVoiceFp16Present(const fs::path& at) {
    return SenseVoiceModels::modelsExist(at, SenseVoiceEncoderPrecision::fp16);
}
bool senseVoiceInt8Present(const fs::path& at) {
    return SenseVoiceModels::modelsExist(at, SenseVoiceEncoderPrecision::int8);
}
bool senseVoiceFp32Present(const fs::path& at) {
    return SenseVoiceModels::modelsExist(at, SenseVoiceEncoderPrecision::fp32);
}

}  // namespace

const AppLogger& SenseVoiceModels::logger() {
    static const AppLogger instance("SenseVoiceModels");
    return instance;
}

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    return {std::string(ModelNames::SenseVoice::preprocessorFile),
            std::string(senseVoiceEncoderName(precision)) + ".mlmodelc", "vocab.json"};
}

fs::path SenseVoiceModels::repositoryDirectory() { return defaultModelsDirectory(Repo::senseVoiceSmall); }

bool SenseVoiceModels::modelsExist(const fs::path& at, SenseVoiceEncoderPrecision precision) {
    return ModelCache::incompleteFiles(at, requiredFiles(precision)).empty();
}

MLComputeUnits SenseVoiceModels::encoderComputeUnits(SenseVoiceEncoderPrecision precision) {
    return precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine;
}

std::shared_ptr<platform::MLModel> SenseVoiceModels::loadModel(std::string_view name, const fs::path& from,
                                                               MLComputeUnits computeUnits) {
    return requireModelByName(from, name, computeUnits, kSenseVoiceFamily);
}

TokenVocabulary SenseVoiceModels::loadVocabulary(const fs::path& from) {
    return readVocabularyJsonFile(from / "vocab.json");
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& from, SenseVoiceEncoderPrecision precision) {
    SenseVoiceModels models;
    models.preprocessor = loadModel(ModelNames::SenseVoice::preprocessor, from, MLComputeUnits::cpuOnly);
    models.encoder = loadModel(senseVoiceEncoderName(precision), from, encoderComputeUnits(precision));
    models.vocabulary = loadVocabulary(from);
    logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + tolvane::numberText(static_cast<unsigned long long>(models.vocabulary.size())) + ")");
    return models;
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    bool (*present)(const fs::path&) = &senseVoiceFp16Present;
    if (precision == SenseVoiceEncoderPrecision::int8) present = &senseVoiceInt8Present;
    if (precision == SenseVoiceEncoderPrecision::fp32) present = &senseVoiceFp32Present;
    RepoFolderRequest request;
    request.repo = Repo::senseVoiceSmall;
    request.family = kSenseVoiceFamily;
    request.variant = std::string(rawValue(precision));
    request.variantInMessage = false;
    request.present = present;
    request.force = force;
    return ensureRepoFolder(request, logger(), progressHandler, std::move(stop));
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler,
                                                   std::stop_token stop) {
    const fs::path folder = repositoryDirectory();
    return ModelHub::loadWithRecovery<SenseVoiceModels>(
        Repo::senseVoiceSmall, defaultModelsDirectory(), requiredFiles(precision), std::string(rawValue(precision)),
        DownloadConfig::defaultConfig(), progressHandler, [&] { return load(folder, precision); }, std::move(stop));
}

}  // namespace sonarith
