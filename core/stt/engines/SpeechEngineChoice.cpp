#include "core/stt/engines/SpeechEngineChoice.hpp"

#include "core/stt/engines/SpeechEngineRegistry.hpp"

namespace tolvane {

namespace {

constexpr std::string_view cohereFallbackSuffix = " Using Parakeet for this transcription.";
constexpr std::string_view cohereFallbackDefaultSentence =
    "Cohere Transcribe cannot run on this Mac because it does not meet the memory requirement.";

// The fixed build each engine's memory is checked with, whichever build is
// selected; none when the default Whisper id names no known build.
std::optional<SpeechEngineVariantKey> memoryCheckKey(SpeechEnginePreference engine) {
    switch (engine) {
        case SpeechEnginePreference::parakeet: return SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3);
        case SpeechEnginePreference::nemotron:
            return SpeechEngineVariantKey::nemotron(NemotronModelVariant::multilingual1120);
        case SpeechEnginePreference::whisper: {
            const auto variant =
                WhisperModelVariants::normalize(std::string(SpeechEnginePreferences::defaultWhisperModelVariant));
            if (!variant) return std::nullopt;
            return SpeechEngineVariantKey::whisper(*variant);
        }
        case SpeechEnginePreference::cohere: return SpeechEngineVariantKey::cohere();
    }
    return std::nullopt;
}

}  // namespace

SpeechEngineVariantKey SpeechEngineChoice::variantKey() const {
    switch (selection.engine) {
        case SpeechEnginePreference::parakeet: return SpeechEngineVariantKey::parakeet(parakeetModelVariant);
        case SpeechEnginePreference::nemotron: return SpeechEngineVariantKey::nemotron(nemotronModelVariant);
        case SpeechEnginePreference::whisper:
            return SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB);
        case SpeechEnginePreference::cohere: return SpeechEngineVariantKey::cohere();
    }
    fatal("unknown speech engine");
}

bool savedCohereFallsBackToParakeet(const std::optional<std::string>& savedEngine, std::uint64_t physicalMemoryBytes) {
    if (savedEngine.value_or("") != rawValue(SpeechEnginePreference::cohere)) return false;
    const auto status =
        SpeechEngineCapabilityRegistry::memoryRequirementStatus(SpeechEngineVariantKey::cohere(), physicalMemoryBytes);
    return status.minimumMemoryBytes.has_value() && physicalMemoryBytes < *status.minimumMemoryBytes;
}

std::optional<std::string> speechEngineMemoryShortfall(SpeechEnginePreference engine,
                                                       std::uint64_t physicalMemoryBytes) {
    const auto key = memoryCheckKey(engine);
    if (!key) return std::nullopt;
    return SpeechEngineCapabilityRegistry::memoryRequirementStatus(*key, physicalMemoryBytes)
        .insufficientMemoryMessage();
}

SpeechEngineChoice chooseSpeechEngine(const SpeechEngineRequest& request, const platform::PreferencesDomain& defaults,
                                      std::uint64_t physicalMemoryBytes, const SpeechEngineRegistry& engines) {
    SpeechEngineChoice choice;
    const auto withLanguage = [&](SpeechEnginePreference engine, std::optional<std::string> fallback) {
        return SpeechEngineSelection(engine, request.language ? request.language : std::move(fallback));
    };
    if (request.engine) {
        switch (*request.engine) {
            case SpeechEnginePreference::parakeet: break;
            case SpeechEnginePreference::nemotron:
            case SpeechEnginePreference::whisper: choice.selection = withLanguage(*request.engine, std::nullopt); break;
            case SpeechEnginePreference::cohere:
                choice.selection = withLanguage(*request.engine, SpeechEnginePreferences::cohereDefaultLanguage(defaults));
                break;
        }
    } else {
        const std::optional<std::string> saved = defaults.stringValue(SpeechEnginePreferences::defaultsKey);
        const SpeechEnginePreference savedEngine =
            saved ? fromRaw<SpeechEnginePreference>(*saved).value_or(SpeechEnginePreference::parakeet)
                  : SpeechEnginePreference::parakeet;
        if (savedCohereFallsBackToParakeet(saved, physicalMemoryBytes)) {
            const auto status = SpeechEngineCapabilityRegistry::memoryRequirementStatus(SpeechEngineVariantKey::cohere(),
                                                                                        physicalMemoryBytes);
            choice.fallbackNotice = status.insufficientMemoryMessage().value_or(std::string(cohereFallbackDefaultSentence)) +
                                    std::string(cohereFallbackSuffix);
        } else {
            switch (savedEngine) {
                case SpeechEnginePreference::parakeet: break;
                case SpeechEnginePreference::nemotron:
                    choice.selection = withLanguage(savedEngine, SpeechEnginePreferences::nemotronDefaultLanguage(defaults));
                    break;
                case SpeechEnginePreference::whisper:
                    choice.selection = withLanguage(savedEngine, SpeechEnginePreferences::whisperDefaultLanguage(defaults));
                    break;
                case SpeechEnginePreference::cohere:
                    choice.selection = withLanguage(savedEngine, SpeechEnginePreferences::cohereDefaultLanguage(defaults));
                    break;
            }
        }
    }
    choice.memoryShortfall = speechEngineMemoryShortfall(choice.selection.engine, physicalMemoryBytes);

    if (choice.selection.engine == SpeechEnginePreference::parakeet) {
        choice.parakeetModelVariant =
            request.parakeetModelVariant.value_or(SpeechEnginePreferences::parakeetModelVariant(defaults));
    }
    if (choice.selection.engine == SpeechEnginePreference::nemotron) {
        choice.nemotronModelVariant =
            request.nemotronModelVariant.value_or(SpeechEnginePreferences::nemotronModelVariant(defaults));
        choice.languageIgnored =
            choice.nemotronModelVariant == NemotronModelVariant::english1120 && request.language.has_value();
    }
    if (const SpeechEngineFamily* family = engines.family(choice.selection.engine)) {
        const SpeechEngineVariantKey key = choice.variantKey();
        if (auto folder = family->modelFolderOf(key); folder && !family->isModelCached(key)) {
            choice.modelFolderToDownload = std::move(folder);
        }
    }
    return choice;
}

}  // namespace tolvane
