#pragma once
// The recognizer families of this build in one table, one record per
// `SpeechEnginePreference` (see SpeechEngineFamily.hpp). The speech runtime
// runs an engine through its record when the table has one; the engines
// without a record still come from the adapters of a `SpeechEngineFactory`.
// A table never changes once made and is safe to share between threads.

#include "core/stt/engines/SpeechEngineFamily.hpp"

#include <map>
#include <memory>
#include <vector>

namespace tolvane {

class SpeechEngineRegistry {
public:
    // A later record of an engine replaces an earlier one.
    explicit SpeechEngineRegistry(std::vector<SpeechEngineFamily> families = {});

    // The table of this build: one row per family.
    [[nodiscard]] static std::shared_ptr<const SpeechEngineRegistry> standard();

    // None when the engine has no record.
    [[nodiscard]] const SpeechEngineFamily* family(SpeechEnginePreference engine) const;
    // The engines with a record, in declaration order.
    [[nodiscard]] std::vector<SpeechEnginePreference> engines() const;
    // This table with `family` added, or in place of its engine's record.
    [[nodiscard]] SpeechEngineRegistry adding(SpeechEngineFamily family) const;

private:
    std::map<SpeechEnginePreference, SpeechEngineFamily> families_;
};

}  // namespace tolvane
