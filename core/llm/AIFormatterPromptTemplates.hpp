#pragma once
// The built-in clean-up prompt templates of the language-model formatter, the
// rules that pick the prompt to use from stored settings, and the prompts
// stored in the shared preferences domain.

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class PreferencesDomain;
}

namespace tolvane::AIFormatterPromptTemplates {

inline constexpr std::string_view transcriptPlaceholder = "{{TRANSCRIPT}}";

// The current built-in transcript clean-up prompt (953 characters).
[[nodiscard]] const std::string& defaultPromptTemplate();
// The built-in dictation clean-up prompt (516 characters).
[[nodiscard]] const std::string& defaultDictationPromptTemplate();
// The earlier built-in transcript prompt (536 characters), still recognised in stored settings.
[[nodiscard]] const std::string& legacyDefaultPromptTemplate();

// The stored template trimmed; `fallback` when that is empty; the current
// built-in transcript prompt when `fallback` is it and the stored text is the
// earlier built-in one.
[[nodiscard]] std::string normalizedPromptTemplate(std::string_view stored, const std::string& fallback);

// Empty after trimming, or equal after trimming to the current or the earlier
// built-in transcript prompt.
[[nodiscard]] bool isBuiltInSharedPrompt(std::string_view prompt);

// The dictation prompt to use for the two stored prompts.
[[nodiscard]] std::string resolvedDictationPrompt(const std::optional<std::string>& storedDictationPrompt,
                                                  const std::optional<std::string>& storedSharedPrompt);

// Put between a template without the placeholder and the transcript.
inline constexpr std::string_view rawTranscriptSeparator = "\n\nRaw transcript:\n";

// The user text sent to the model: the template normalized against the
// transcript default, with every placeholder replaced by the trimmed
// transcript; a template without the placeholder gets the separator and the
// trimmed transcript appended (nothing when the transcript is blank).
[[nodiscard]] std::string renderPrompt(std::string_view promptTemplate, std::string_view transcript);

// The transcript prompt stored under "aiFormatterPrompt"
// (UserDefaultsAppRuntimePreferences::aiFormatterPromptKey), normalized
// against the current built-in transcript prompt. Never fails.
[[nodiscard]] std::string storedPrompt(const platform::PreferencesDomain& defaults);
// The dictation prompt of the stored "aiFormatterDictationPrompt" and
// "aiFormatterPrompt", after `migrateStoredDictationPromptIfNeeded`. Never fails.
[[nodiscard]] std::string storedDictationPrompt(const platform::PreferencesDomain& defaults);
// When the stored dictation prompt is blank or absent and the stored shared
// prompt is not a built-in one, writes the resolved dictation prompt under
// "aiFormatterDictationPrompt" (once: from then on the two are independent).
// A failed write is logged as a failed preference migration.
void migrateStoredDictationPromptIfNeeded(const platform::PreferencesDomain& defaults);
// `resolvedDictationPrompt` of the two stored prompts.
[[nodiscard]] std::string resolvedStoredDictationPrompt(const platform::PreferencesDomain& defaults);

// The model's answer tidied: trimmed (blank gives ""), CRLF as LF, escaped
// line breaks written as text ("\\n", "\\r\\n") made paragraph breaks, and
// no more than two line feeds in a row. Not trimmed again.
[[nodiscard]] std::string normalizedFormattedOutput(std::string_view answer);

}  // namespace tolvane::AIFormatterPromptTemplates
