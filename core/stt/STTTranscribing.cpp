#include "core/stt/STTTranscribing.hpp"

namespace tolvane {

void SpeechEngineSwitching::setSpeechEngineAnnouncingPreparation(SpeechEnginePreference engine,
                                                                 const STTStatusCallback& onProgress,
                                                                 std::stop_token stop) {
    if (onProgress) onProgress("Preparing " + std::string(displayName(engine)) + "...");
    setSpeechEngine(engine, std::move(stop));
}

}  // namespace tolvane
