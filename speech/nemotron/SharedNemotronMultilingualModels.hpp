#pragma once
// One loaded copy of a multilingual Nemotron variant's models, metadata and
// tokenizer, for any number of streaming sessions
// (`StreamingNemotronMultilingualAsrManager::preloadShared` makes it,
// `loadFromShared` attaches a session). Immutable once made: sessions on
// several threads predict on its models at once, while everything a
// prediction writes (states, caches, output backings, step buffers) belongs
// to one session.

#include <memory>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "speech/nemotron/NemotronMultilingualTokenizer.hpp"

namespace sonarith {

struct SharedNemotronMultilingualModels {
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> joint;
    std::shared_ptr<platform::MLModel> decoderJoint;
    std::shared_ptr<platform::MLModel> decoderJointArgmax;
    std::shared_ptr<platform::MLModel> decoderJointNoEncProj;
    std::shared_ptr<platform::MLModel> jointNoEncProjBatched;
    // The encoder declares model state; each session makes its own.
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    platform::MLModelConfiguration mlConfiguration;
};

}  // namespace sonarith
