#pragma once
// A recognizer family in one record, as the speech runtime runs it: how to
// make its recognizer for one build, how to download, delete and check that
// build's models, and its capabilities. The records sit in one table
// (`SpeechEngineRegistry`), keyed by `SpeechEnginePreference`: a new family is
// one file that makes its record and one row of that table.
//
// A recognizer is made for one build (a catalogue key) and loads nothing
// until `prepare` or its first recognition. It serialises its own state and
// may be called from any thread; its failures are `STTError`s or errors
// `STTRuntime::mapCommonError` knows, and it stops with `CancellationError`
// when its stop token fires.
//
//     SpeechEngineFamily family{.engine = SpeechEnginePreference::whisper,
//                               .makeRecognizer = [](const SpeechRecognizerContext& context) {
//                                   return std::make_shared<MyRecognizer>(context.key);
//                               }};
//     auto engines = std::make_shared<SpeechEngineRegistry>(SpeechEngineRegistry::standard()->adding(family));
//     auto runtime = STTRuntime::make({.engines = engines});

#include "core/foundation/ANEInferenceGate.hpp"
#include "core/stt/STTError.hpp"
#include "core/stt/STTResult.hpp"
#include "core/stt/STTTranscribing.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "core/stt/engines/CustomVocabularyBoostingStep.hpp"
#include "core/stt/engines/SpeechEngineAdapters.hpp"

#include "platform/preferences/PreferencesDomain.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace tolvane {

// The recognizer of one build of a family.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // Loads the models, downloading them when missing, with progress texts.
    virtual void prepare(const STTStatusCallback& onProgress, std::stop_token stop) = 0;
    // Whether a recognition would start at once; loads nothing.
    [[nodiscard]] virtual bool isReady() = 0;
    // Holds a made engine or loaded models (ready or not), which a change of
    // the family's build must replace.
    [[nodiscard]] virtual bool holdsEngine() = 0;
    // A load is in flight (or failed and nobody has started another yet):
    // the runtime refuses to switch meanwhile.
    [[nodiscard]] virtual bool isPreparing() { return false; }
    // Prepares itself when needed. `language`: the selection's language,
    // absent for automatic. Progress goes from (0, 100) to (100, 100).
    virtual STTResult transcribe(const std::filesystem::path& audioURL, STTJobKind job,
                                 const std::optional<std::string>& language, const STTProgressCallback& onProgress,
                                 std::stop_token stop) = 0;
    // The dictation display preview on 16 kHz mono samples; asked only of a
    // build whose row supports it.
    virtual STTResult transcribePreview(std::span<const float> samples, const std::optional<std::string>& language,
                                        std::stop_token stop) = 0;
    // The engine that recognises a live dictation by itself, when it is made
    // already; none for a build without one. Makes nothing.
    [[nodiscard]] virtual std::shared_ptr<NativeLiveDictating> liveDictation() { return nullptr; }
    // Releases the models and any load in flight; a later call loads again.
    // Does not throw.
    virtual void unload() = 0;
};

// What a family makes a recognizer with.
struct SpeechRecognizerContext {
    // The build to run.
    SpeechEngineVariantKey key = SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3);
    platform::PreferencesDomain defaults = platform::PreferencesDomain::shared();
    std::shared_ptr<ANEInferenceGate> inferenceGate{};
    // Custom-vocabulary boosting, for the builds whose row supports it.
    SpeechRecognizerBoosting boosting{};
};

struct SpeechEngineFamily {
    SpeechEnginePreference engine = SpeechEnginePreference::parakeet;
    // The capabilities of a build. None: the catalogue row.
    std::function<SpeechEngineCapabilities(const SpeechEngineVariantKey&)> capabilities{};
    // Makes the recognizer of a build. None, or a null answer: this build of
    // the program does not have it (`unavailableInThisBuild`).
    std::function<std::shared_ptr<SpeechRecognizer>(const SpeechRecognizerContext&)> makeRecognizer{};
    // Downloads the build's models when missing, reporting progress texts;
    // throws on failure and `CancellationError` when stopped. None: the
    // build is not available.
    std::function<void(const SpeechEngineVariantKey&, const STTStatusCallback&, std::stop_token)> downloadModels{};
    // Removes the build's models; true when they were there and are gone.
    // Never throws. None: nothing to remove.
    std::function<bool(const SpeechEngineVariantKey&)> deleteModels{};
    // Whether the build's models are on this machine. None: never.
    std::function<bool(const SpeechEngineVariantKey&)> modelsCached{};
    // The folder the build's models are downloaded into; none (or a none
    // answer) when the family keeps them out of the speech-model folder.
    std::function<std::optional<std::filesystem::path>(const SpeechEngineVariantKey&)> modelFolder{};
    // Clearing every local speech model: removes what the speech package's
    // own cache clearing leaves of the family in the speech-model folder.
    // Never throws. None: nothing.
    std::function<void(const std::filesystem::path& modelsFolder)> clearModels{};
    // The one text a switch to the family shows while it loads; the family's
    // own progress texts are then not shown. None: they are.
    std::optional<std::string> switchLoadingText{};

    // `capabilities`, or the catalogue row.
    [[nodiscard]] SpeechEngineCapabilities capabilitiesOf(const SpeechEngineVariantKey& key) const;
    // `modelsCached`, or false.
    [[nodiscard]] bool isModelCached(const SpeechEngineVariantKey& key) const;
    // `modelFolder`, or none.
    [[nodiscard]] std::optional<std::filesystem::path> modelFolderOf(const SpeechEngineVariantKey& key) const;
};

// `STTError::engineStartFailed` "<model name> is not available in this build.".
[[nodiscard]] STTError unavailableInThisBuild(const SpeechEngineVariantKey& key);

}  // namespace tolvane
