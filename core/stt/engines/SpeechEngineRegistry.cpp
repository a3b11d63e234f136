#include "core/stt/engines/SpeechEngineRegistry.hpp"

#include "core/stt/engines/ParakeetEngineFamily.hpp"

namespace tolvane {

SpeechEngineRegistry::SpeechEngineRegistry(std::vector<SpeechEngineFamily> families) {
    for (auto& family : families) {
        const SpeechEnginePreference engine = family.engine;
        families_.insert_or_assign(engine, std::move(family));
    }
}

std::shared_ptr<const SpeechEngineRegistry> SpeechEngineRegistry::standard() {
    static const auto table = std::make_shared<const SpeechEngineRegistry>(std::vector<SpeechEngineFamily>{
        // One row per recognizer family.
        ParakeetEngineFamily::record(),
    });
    return table;
}

const SpeechEngineFamily* SpeechEngineRegistry::family(SpeechEnginePreference engine) const {
    const auto found = families_.find(engine);
    return found == families_.end() ? nullptr : &found->second;
}

std::vector<SpeechEnginePreference> SpeechEngineRegistry::engines() const {
    std::vector<SpeechEnginePreference> engines;
    for (const auto& [engine, family] : families_) engines.push_back(engine);
    return engines;
}

SpeechEngineRegistry SpeechEngineRegistry::adding(SpeechEngineFamily family) const {
    SpeechEngineRegistry copy = *this;
    const SpeechEnginePreference engine = family.engine;
    copy.families_.insert_or_assign(engine, std::move(family));
    return copy;
}

}  // namespace tolvane
