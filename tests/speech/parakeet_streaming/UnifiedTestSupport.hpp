#pragma once
// What the Parakeet Unified tests share: burst-script folders in a temporary
// state, their models loaded for wrapping, and encoder outputs made by hand.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/parakeet_streaming/StreamingUnifiedAsrManager.hpp"
#include "tests/speech/asr/WrappedModel.hpp"
#include "tests/speech/audio/TestPcmBuffers.hpp"
#include "tests/support/TempState.hpp"
#include "tools/parakeet_streaming_test_models/UnifiedTestModels.hpp"

namespace sonarith::testing {

// A burst-script folder written below the state's root.
inline std::filesystem::path burstScriptFolder(const tolvane::testing::TempState& state, const std::string& name,
                                               const testmodels::UnifiedTestModelOptions& options = {}) {
    const std::filesystem::path folder = state.root() / "folders" / name;
    testmodels::writeUnifiedModelSet(folder, options);
    return folder;
}

// The set of a folder as loaded models for `config`'s int8 encoder, to wrap some of them.
inline UnifiedModelSet burstScriptModels(const std::filesystem::path& folder, const UnifiedConfig& config = {}) {
    namespace names = ModelNames::ParakeetUnified;
    UnifiedModelSet set;
    set.encoder = platform::MLModel::load(
        folder / names::streamingEncoderFile(UnifiedEncoderPrecision::int8, config.contextSuffix()));
    set.decoder = platform::MLModel::load(folder / names::decoderFile);
    set.jointDecision = platform::MLModel::load(folder / names::jointDecisionFile);
    set.tokenizer = std::make_shared<const Tokenizer>(folder / names::vocab);
    return set;
}

// An encoder output [1, 128, frames] that is loud (1.0 in band 0) at `loudFrames`.
inline std::shared_ptr<platform::MLMultiArray> encoderFrames(std::int64_t frames,
                                                             const std::vector<std::int64_t>& loudFrames) {
    auto array = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1, 128, frames},
                                                          platform::MLMultiArrayDataType::float32);
    for (const auto frame : loudFrames) array->setValue(std::vector<std::int64_t>{0, 0, frame}, 1.0);
    return array;
}

}  // namespace sonarith::testing
