#pragma once
// Which engine, language and builds one run uses. The engine asked for wins;
// without one the saved engine runs, except that a saved Cohere falls back to
// Parakeet on a machine below Cohere's memory minimum. The language asked
// for wins too; without one Nemotron and Whisper take their saved language
// only as the saved engine, Cohere always. The Parakeet and Nemotron builds
// asked for win over the saved ones, and only the chosen engine's build is
// set. Pure apart from reading the preferences and asking the registry
// whether the build's models are there.

#include "core/speechengine/SpeechEngineModelVariants.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"
#include "core/speechengine/SpeechEngineSelection.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"

#include "platform/preferences/PreferencesDomain.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

class SpeechEngineRegistry;

struct SpeechEngineRequest {
    // None: the saved engine.
    std::optional<SpeechEnginePreference> engine{};
    std::optional<std::string> language{};
    // None: the saved build.
    std::optional<ParakeetModelVariant> parakeetModelVariant{};
    std::optional<NemotronModelVariant> nemotronModelVariant{};

    bool operator==(const SpeechEngineRequest&) const = default;
};

struct SpeechEngineChoice {
    SpeechEngineSelection selection{};
    // The chosen engine's build; the defaults for the other engine.
    ParakeetModelVariant parakeetModelVariant = SpeechEnginePreferences::defaultParakeetModelVariant;
    NemotronModelVariant nemotronModelVariant = SpeechEnginePreferences::defaultNemotronModelVariant;
    // The saved Cohere cannot run here: "Cohere Transcribe needs 16 GB of
    // memory or more — this Mac has less. Using Parakeet for this
    // transcription."
    std::optional<std::string> fallbackNotice{};
    // The chosen engine needs more memory than this machine has: the
    // sentence that says so (see `speechEngineMemoryShortfall`).
    std::optional<std::string> memoryShortfall{};
    // A language was asked for and the chosen build has only English and
    // takes none (the English Nemotron build).
    bool languageIgnored = false;
    // The folder the chosen build's models are downloaded into on first use,
    // when they are not there yet.
    std::optional<std::filesystem::path> modelFolderToDownload{};

    // The catalogue row the chosen engine runs.
    [[nodiscard]] SpeechEngineVariantKey variantKey() const;

    bool operator==(const SpeechEngineChoice&) const = default;
};

[[nodiscard]] SpeechEngineChoice chooseSpeechEngine(const SpeechEngineRequest& request,
                                                    const platform::PreferencesDomain& defaults,
                                                    std::uint64_t physicalMemoryBytes,
                                                    const SpeechEngineRegistry& engines);

// Whether the saved engine (its raw text) is Cohere on a machine below
// Cohere's memory minimum.
[[nodiscard]] bool savedCohereFallsBackToParakeet(const std::optional<std::string>& savedEngine,
                                                  std::uint64_t physicalMemoryBytes);

// "Cohere Transcribe needs 16 GB of memory or more — this Mac has less." when
// the engine needs more than `physicalMemoryBytes`; none when it fits (equal
// memory fits). Each engine is checked with one fixed build: Parakeet v3,
// Nemotron multilingual, the default Whisper model, Cohere.
[[nodiscard]] std::optional<std::string> speechEngineMemoryShortfall(SpeechEnginePreference engine,
                                                                     std::uint64_t physicalMemoryBytes);

}  // namespace tolvane
