#include "core/stt/engines/SpeechEngineFamily.hpp"

namespace tolvane {

SpeechEngineCapabilities SpeechEngineFamily::capabilitiesOf(const SpeechEngineVariantKey& key) const {
    return capabilities ? capabilities(key) : SpeechEngineCapabilityRegistry::capabilities(key);
}

bool SpeechEngineFamily::isModelCached(const SpeechEngineVariantKey& key) const {
    return modelsCached && modelsCached(key);
}

std::optional<std::filesystem::path> SpeechEngineFamily::modelFolderOf(const SpeechEngineVariantKey& key) const {
    return modelFolder ? modelFolder(key) : std::nullopt;
}

STTError unavailableInThisBuild(const SpeechEngineVariantKey& key) {
    return STTError::engineStartFailed(SpeechEngineCapabilityRegistry::capabilities(key).modelLifecycle.modelName +
                                       " is not available in this build.");
}

}  // namespace tolvane
