#pragma once
// The speech engine a user or a job picks, stored and sent as its raw value,
// and every preference of the engines: which engine dictation and which
// final transcription use, each engine's model variant and default
// language, the one-time override migration and the Whisper compile marks.
//
// The command line and the desktop application share these keys in one
// preferences domain. Readers are pure functions of the store passed in and
// never fail: a missing or invalid stored value reads as the default, a
// rejected language as absent (automatic). Nothing is cached. Writers change
// one key per write; the read-modify-write sequences (migration, compile
// marks) are not atomic across processes. A failed write throws the
// preferences layer's error.

#include "core/speechengine/SpeechEngineModelVariants.hpp"

#include "platform/preferences/PreferencesDomain.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class SpeechEnginePreference { parakeet, nemotron, whisper, cohere };

// `fromRaw` takes exactly the four raw values, case-sensitive and untrimmed.
constexpr auto enumTable(SpeechEnginePreference) {
    using enum SpeechEnginePreference;
    return enumRawValues<SpeechEnginePreference>(
        {{parakeet, "parakeet"}, {nemotron, "nemotron"}, {whisper, "whisper"}, {cohere, "cohere"}});
}

// "Parakeet", "Nemotron", "Whisper", "Cohere".
[[nodiscard]] std::string_view displayName(SpeechEnginePreference engine);
// Whisper for Parakeet and Nemotron, Parakeet for Whisper and Cohere.
[[nodiscard]] SpeechEnginePreference alternative(SpeechEnginePreference engine);

// The static members of the engine preference (an enum class cannot hold
// them). Readers take the store by reference; writers take a copy, which
// shares the store's handle.
namespace SpeechEnginePreferences {

inline constexpr std::string_view defaultsKey = "speechRecognitionEngine";
inline constexpr std::string_view transcriptionDefaultsKey = "transcriptionSpeechRecognitionEngine";
inline constexpr std::string_view parakeetModelVariantKey = "parakeetModelVariant";
inline constexpr std::string_view nemotronModelVariantKey = "nemotronModelVariant";
inline constexpr std::string_view whisperModelVariantKey = "whisperModelVariant";
inline constexpr std::string_view nemotronDefaultLanguageKey = "nemotronDefaultLanguage";
inline constexpr std::string_view whisperDefaultLanguageKey = "whisperDefaultLanguage";
inline constexpr std::string_view cohereDefaultLanguageKey = "cohereDefaultLanguage";
inline constexpr std::string_view whisperOptimizedVariantsKey = "whisperOptimizedVariants";
inline constexpr std::string_view didMigrateMaterializedFinalTranscriptionOverrideKey =
    "didMigrateMaterializedFinalTranscriptionOverride";

inline constexpr ParakeetModelVariant defaultParakeetModelVariant = ParakeetModelVariant::v3;
inline constexpr NemotronModelVariant defaultNemotronModelVariant = NemotronModelVariant::multilingual1120;
// The raw value of the only Whisper variant.
inline constexpr std::string_view defaultWhisperModelVariant = "large-v3-v20240930_turbo_632MB";

// ---------------------------------------------------------------- engines

// The engine of dictation and live speech; Parakeet unless a valid raw value is stored.
[[nodiscard]] SpeechEnginePreference liveSpeech(const platform::PreferencesDomain& defaults);
[[nodiscard]] SpeechEnginePreference current(const platform::PreferencesDomain& defaults);
// The engine of file and final meeting transcription: a valid stored
// override, else the live engine.
[[nodiscard]] SpeechEnginePreference transcription(const platform::PreferencesDomain& defaults);
[[nodiscard]] SpeechEnginePreference finalTranscription(const platform::PreferencesDomain& defaults);
[[nodiscard]] bool hasFinalTranscriptionOverride(const platform::PreferencesDomain& defaults);
// Absent removes the override.
void saveFinalTranscriptionOverride(std::optional<SpeechEnginePreference> engine,
                                    platform::PreferencesDomain defaults);
// Writes the live engine.
void save(SpeechEnginePreference engine, platform::PreferencesDomain defaults);
// Writes the final-transcription override.
void saveForTranscriptions(SpeechEnginePreference engine, platform::PreferencesDomain defaults);
// Once per store: removes a valid override that equals the live engine, so
// that a later change of the live engine also changes final transcription.
// An invalid override is left in place; the flag is set either way.
void migrateMaterializedFinalTranscriptionOverrideIfNeeded(platform::PreferencesDomain defaults);

// ---------------------------------------------------------------- variants

[[nodiscard]] ParakeetModelVariant parakeetModelVariant(const platform::PreferencesDomain& defaults);
void saveParakeetModelVariant(ParakeetModelVariant variant, platform::PreferencesDomain defaults);
// `english1120` only for exactly "english-1120ms"; anything else `multilingual1120`.
[[nodiscard]] NemotronModelVariant nemotronModelVariant(const platform::PreferencesDomain& defaults);
void saveNemotronModelVariant(NemotronModelVariant variant, platform::PreferencesDomain defaults);
// The raw value of the stored Whisper variant in any accepted spelling, else the default.
[[nodiscard]] std::string whisperModelVariant(const platform::PreferencesDomain& defaults);
// Stores the canonical raw value of a recognised id; an unrecognised one removes the key.
void saveWhisperModelVariant(const std::optional<std::string>& id, platform::PreferencesDomain defaults);
// The raw value of the Whisper variant the id names, or none.
[[nodiscard]] std::optional<std::string> normalizeModelVariant(const std::optional<std::string>& id);

// ---------------------------------------------------------------- languages

[[nodiscard]] std::optional<std::string> nemotronDefaultLanguage(const platform::PreferencesDomain& defaults);
[[nodiscard]] std::optional<std::string> whisperDefaultLanguage(const platform::PreferencesDomain& defaults);
[[nodiscard]] std::optional<std::string> cohereDefaultLanguage(const platform::PreferencesDomain& defaults);
// Each normalises the value with its engine's normaliser and writes the
// result, or removes the key when that is absent.
void saveNemotronDefaultLanguage(const std::optional<std::string>& language, platform::PreferencesDomain defaults);
void saveWhisperDefaultLanguage(const std::optional<std::string>& language, platform::PreferencesDomain defaults);
void saveCohereDefaultLanguage(const std::optional<std::string>& language, platform::PreferencesDomain defaults);

// A well-formed tag language[-Script][-REGION] in its conventional letter
// case ("EN_us" gives "en-US", "zh-hant-tw" "zh-Hant-TW"): a language of 2 or 3
// letters, an optional script of 4 letters, an optional region of 2 letters
// or 3 digits, nothing more. None for blank, "auto" or anything malformed.
// No list of languages is consulted.
[[nodiscard]] std::optional<std::string> normalizeNemotronLanguage(const std::optional<std::string>& language);
// The primary language subtag, lower-cased, when it is one of the Cohere
// model's languages ("PT_br" gives "pt"); otherwise none.
[[nodiscard]] std::optional<std::string> normalizeCohereLanguage(const std::optional<std::string>& language);
// The Whisper catalogue's canonical code, unknown codes kept.
[[nodiscard]] std::optional<std::string> normalizeLanguage(const std::optional<std::string>& language);
// The canonical code only when the Whisper catalogue has that language.
[[nodiscard]] std::optional<std::string> normalizeKnownLanguage(const std::optional<std::string>& language);

// ---------------------------------------------------------------- Whisper compile marks

// Records that the Whisper variant the id names has been prepared (once).
// An unrecognised id does nothing.
void markWhisperOptimized(const std::string& variant, platform::PreferencesDomain defaults);
// Drops every mark of the variant; removes the key when none is left.
void clearWhisperOptimized(const std::string& variant, platform::PreferencesDomain defaults);
[[nodiscard]] bool hasOptimizedWhisper(const std::string& variant, const platform::PreferencesDomain& defaults);
// True only for Whisper when its stored variant has not been prepared yet.
[[nodiscard]] bool isColdSwitch(SpeechEnginePreference engine, const platform::PreferencesDomain& defaults);

// ---------------------------------------------------------------- display

// A short name for a Whisper variant id ("Large v3 Turbo", "Medium");
// an id of no known family comes back unchanged.
[[nodiscard]] std::string friendlyVariantName(const std::string& id);

}  // namespace SpeechEnginePreferences

}  // namespace tolvane
