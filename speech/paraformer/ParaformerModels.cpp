#include "speech/paraformer/ParaformerModels.hpp"

#include <functional>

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

constexpr std::string_view kParaformerFamily = "Paraformer";

std::string_view paraformerEncoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::encoderInt8
                                                  : ModelNames::ParaformerZh::encoder;
}

std::string_view paraformerDecoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::decoderInt8
                                                  : ModelNames::ParaformerZh::decoder;
}

bool paraformerFp16Present(const fs::path& at) { return ParaformerModels::modelsExist(at, ParaformerPrecision::fp16); }
bool paraformerInt8Present(const fs::path& at) { return ParaformerModels::modelsExist(at, ParaformerPrecision::int8); }

}  // namespace

const AppLogger& ParaformerModels::logger() {
    static const AppLogger instance("ParaformerModels");
    return instance;
}

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    const auto compiled = [](std::string_view name) { return std::string(name) + ".mlmodelc"; };
    return {std::string(ModelNames::ParaformerZh::preprocessorFile), compiled(paraformerEncoderName(precision)),
            std::string(ModelNames::ParaformerZh::cifAlphasFile), compiled(paraformerDecoderName(precision)),
            std::string(ModelNames::ParaformerZh::vocabularyFile)};
}

fs::path ParaformerModels::repositoryDirectory() { return defaultModelsDirectory(Repo::paraformerLargeZh); }

bool ParaformerModels::modelsExist(const fs::path& at, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(at, requiredFiles(precision)).empty();
}

std::shared_ptr<platform::MLModel> ParaformerModels::loadModel(std::string_view name, const fs::path& from,
                                                               MLComputeUnits computeUnits) {
    return requireModelByName(from, name, computeUnits, kParaformerFamily);
}

TokenVocabulary ParaformerModels::loadVocabulary(const fs::path& from) {
    return readVocabularyJsonFile(from / std::string(ModelNames::ParaformerZh::vocabularyFile));
}

ParaformerModels ParaformerModels::load(const fs::path& from, ParaformerPrecision precision) {
    ParaformerModels models;
    models.preprocessor = loadModel(ModelNames::ParaformerZh::preprocessor, from, MLComputeUnits::cpuOnly);
    models.encoder = loadModel(paraformerEncoderName(precision), from, MLComputeUnits::cpuAndNeuralEngine);
    models.cifAlphas = loadModel(ModelNames::ParaformerZh::cifAlphas, from, MLComputeUnits::cpuAndNeuralEngine);
    models.decoder = loadModel(paraformerDecoderName(precision), from, MLComputeUnits::cpuAndNeuralEngine);
    models.vocabulary = loadVocabulary(from);
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + tolvane::numberText(static_cast<unsigned long long>(models.vocabulary.size())) + ")");
    return models;
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder =
        ensureRepoFolder(Repo::paraformerLargeZh, kParaformerFamily, logger(), force,
                         precision == ParaformerPrecision::int8 ? &paraformerInt8Present : &paraformerFp16Present,
                         progressHandler, std::move(stop));
    return folder;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler,
                                                   std::stop_token stop) {
    const fs::path folder = repositoryDirectory();
    return ModelHub::loadWithRecovery<ParaformerModels>(
        Repo::paraformerLargeZh, defaultModelsDirectory(), requiredFiles(precision), std::nullopt,
        DownloadConfig::defaultConfig(), progressHandler, [&] { return load(folder, precision); }, std::move(stop));
}

}  // namespace sonarith
