#pragma once
// What the Nemotron recognizer tests share: band-coded folders in a
// temporary state, audio as PCM buffers, and models that wrap the generated
// ones to watch or change what they answer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/nemotron/StreamingNemotronAsrManager.hpp"
#include "tests/speech/asr/WrappedModel.hpp"
#include "tests/speech/audio/TestPcmBuffers.hpp"
#include "tests/support/TempState.hpp"
#include "tools/nemotron_test_models/NemotronTestModels.hpp"

namespace sonarith::testing {

inline constexpr std::int64_t kSamples2240 = 35840;


// A band-coded folder written below the state's root.
inline std::filesystem::path bandCodedFolder(const tolvane::testing::TempState& state, const std::string& name,
                                             const testmodels::NemotronTestModelOptions& options = {}) {
    const std::filesystem::path folder = state.root() / "folders" / name;
    testmodels::writeNemotronModelSet(folder, options);
    return folder;
}

// The band-coded set of a folder as loaded models, to wrap some of them.
inline NemotronModelSet bandCodedModels(const std::filesystem::path& folder) {
    namespace names = ModelNames::NemotronStreaming;
    NemotronModelSet set;
    set.encoder = platform::MLModel::load(folder / names::encoderInt8File);
    set.decoder = platform::MLModel::load(folder / names::decoderFile);
    set.joint = platform::MLModel::load(folder / names::jointFile);
    if (std::filesystem::exists(folder / names::decoderJointFile)) {
        set.decoderJoint = platform::MLModel::load(folder / names::decoderJointFile);
    }
    set.tokenizer = std::make_shared<const Tokenizer>(folder / names::tokenizer);
    set.config = NemotronStreamingConfig::load(folder / names::metadata);
    return set;
}

// The values of a tensor in row-major order.
inline std::vector<float> tensorValues(const platform::MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t k = 0; k < array.count(); ++k) values[static_cast<std::size_t>(k)] = float(array.value(k));
    return values;
}

}  // namespace sonarith::testing
