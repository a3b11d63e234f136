#pragma once
// The built-in clean-up prompt templates of the language-model formatter and
// the rules that pick the prompt to use from stored settings. They live here
// because the runtime preferences store resolves the stored prompts.

#include <optional>
#include <string>
#include <string_view>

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

// The model's answer tidied: trimmed (blank gives ""), CRLF as LF, escaped
// line breaks written as text ("\\n", "\\r\\n") made paragraph breaks, and
// no more than two line feeds in a row. Not trimmed again.
[[nodiscard]] std::string normalizedFormattedOutput(std::string_view answer);

}  // namespace tolvane::AIFormatterPromptTemplates
