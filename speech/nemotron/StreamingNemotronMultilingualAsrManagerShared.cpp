// The shared model set of the multilingual session: one variant folder
// loaded once, and sessions attached to it with state of their own.

#include <system_error>

#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace sonarith {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

bool sharedItemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// "<stem>.mlmodelc", else "<stem>.mlpackage" compiled to wherever the
// compiler puts it (nothing is written into the variant folder); none when
// neither is there. Loaded bundles are logged unless `quiet`.
std::shared_ptr<platform::MLModel> loadSharedBundle(const fs::path& folder, std::string_view stem,
                                                    const platform::MLModelConfiguration& configuration,
                                                    const AppLogger& logger, bool quiet = false) {
    const std::string compiled = std::string(stem) + ".mlmodelc";
    const std::string package = std::string(stem) + ".mlpackage";
    if (sharedItemExists(folder / compiled)) {
        auto model = platform::MLModel::load(folder / compiled, configuration);
        if (!quiet) logger.info("Loaded shared " + compiled);
        return model;
    }
    if (sharedItemExists(folder / package)) {
        auto model = platform::MLModel::load(compileModelPackage(folder / package), configuration);
        if (!quiet) logger.info("Compiled + loaded shared " + package);
        return model;
    }
    return nullptr;
}

platform::MLModelConfiguration defaultSharedConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

}  // namespace

SharedNemotronMultilingualModels Manager::preloadShared(const fs::path& from,
                                                        std::optional<platform::MLModelConfiguration> configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    SharedNemotronMultilingualModels shared;
    shared.mlConfiguration = configuration.value_or(defaultSharedConfiguration());
    logger.info("Preloading shared Nemotron multilingual models from " + from.string() + "...");
    const fs::path metadata = from / names::metadata;
    if (!sharedItemExists(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    shared.config = NemotronMultilingualStreamingConfig::load(metadata);
    logger.info("Loaded multilingual config: " + std::to_string(shared.config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(shared.config.vocabSize) + ", " + std::to_string(shared.config.numPrompts) + " prompts");

    shared.encoder = loadSharedBundle(from, names::encoder, shared.mlConfiguration, logger, true);
    if (!shared.encoder) {
        throw ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + from.string());
    }
    if (!shared.encoder->modelDescription().stateDescriptionsByName.empty()) {
        shared.encoderIsStateful = true;
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }
    shared.decoder = loadSharedBundle(from, names::decoder, shared.mlConfiguration, logger);
    shared.joint = loadSharedBundle(from, names::joint, shared.mlConfiguration, logger);
    shared.decoderJointArgmax = loadSharedBundle(from, "decoder_joint_argmax", shared.mlConfiguration, logger);
    if (!shared.decoderJointArgmax) {
        shared.decoderJointNoEncProj = loadSharedBundle(from, "decoder_joint_noencproj", shared.mlConfiguration, logger);
    }
    if (!shared.decoderJointArgmax && !shared.decoderJointNoEncProj) {
        shared.decoderJoint = loadSharedBundle(from, "decoder_joint", shared.mlConfiguration, logger);
    }
    shared.jointNoEncProjBatched =
        loadSharedBundle(from, "joint_noencproj_batched",
                         computeUnitOverride("SONARITH_JOINT_BATCHED_CU", shared.mlConfiguration, logger), logger);

    const bool bare = shared.decoder && shared.joint;
    if (!shared.decoderJoint && !shared.decoderJointNoEncProj && !shared.decoderJointArgmax && !bare) {
        throw ASRError::processingFailed("No decode path in " + from.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    }
    if (shared.jointNoEncProjBatched && !bare) {
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
            "Either add them or remove the smart-spec asset.");
    }
    if (!shared.jointNoEncProjBatched && !shared.decoder && !shared.joint) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }
    shared.tokenizer =
        std::make_shared<const NemotronMultilingualTokenizer>(from / names::tokenizer, shared.config.langTagTokenIds);
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return shared;
}

void Manager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    OperationLock lock(*this);
    // Nothing bound to an earlier set's models survives: state, options, buffers, K.
    clearModelFields();
    mlConfiguration_ = shared.mlConfiguration;
    config_ = shared.config;
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    encoder_ = shared.encoder;
    decoder_ = shared.decoder;
    joint_ = shared.joint;
    decoderJoint_ = shared.decoderJoint;
    decoderJointArgmax_ = shared.decoderJointArgmax;
    decoderJointNoEncProj_ = shared.decoderJointNoEncProj;
    jointNoEncProjBatched_ = shared.jointNoEncProjBatched;
    tokenizer_ = shared.tokenizer;
    bindBatchedFrameCount(false);
    // The reset makes this session's own encoder state when the encoder declares one.
    resetStatesLocked();
    bindPredictionBuffers();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

}  // namespace sonarith
