#include "core/llm/AIFormatterPromptTemplates.hpp"

#include "base/ASCIIText.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "platform/preferences/PreferencesDomain.hpp"
#include "platform/text/Text.hpp"

#include <initializer_list>

namespace tolvane::AIFormatterPromptTemplates {

namespace {

std::string buildPrompt(std::string_view role, std::string_view task, std::initializer_list<std::string_view> steps) {
    std::string text;
    text += role;
    text += "\n\n";
    text += task;
    text += "\n\nInstructions:\n";
    for (std::string_view step : steps) {
        text += step;
        text += '\n';
    }
    text += "\nRaw transcript:\n";
    text += transcriptPlaceholder;
    return text;
}

constexpr std::string_view kTranscriptRole = "You are a transcription cleanup assistant.";
constexpr std::string_view kTranscriptTask = "Convert the following raw transcript into polished, readable text.";

}  // namespace

const std::string& defaultPromptTemplate() {
    static const std::string text = buildPrompt(
        kTranscriptRole, kTranscriptTask,
        {"1. Add punctuation and capitalization.", "2. Split the text into natural sentences.",
         "3. Break the text into readable paragraphs whenever the speaker moves into a new topic, example, action "
         "taken, or result.",
         "4. Prefer short paragraphs of 1 to 3 sentences.",
         "5. For medium-length monologues, favor multiple paragraphs over one dense block when the ideas naturally "
         "separate.",
         "6. Use real paragraph breaks in the cleaned text. If you need a new paragraph, put it in the text itself "
         "instead of writing the characters \\n.",
         "7. Fix obvious speech-to-text errors.", "8. Remove repeated words and filler sounds when unnecessary.",
         "9. Keep the original meaning, tone, and wording as close as possible.",
         "10. Do not summarize, shorten, or add content.", "11. Do not explain your edits.",
         "12. Output only the final cleaned text."});
    return text;
}

const std::string& defaultDictationPromptTemplate() {
    static const std::string text = buildPrompt(
        "You are a dictation cleanup assistant.", "Convert the following raw dictation into polished, readable text.",
        {"1. Add punctuation and capitalization.", "2. Split the text into proper sentences.",
         "3. Fix obvious speech-to-text errors.", "4. Remove repeated words and filler sounds when unnecessary.",
         "5. Keep the original meaning, tone, and wording as close as possible.",
         "6. Do not summarize, shorten, or add content.", "7. Do not explain your edits.",
         "8. Output only the final cleaned text."});
    return text;
}

const std::string& legacyDefaultPromptTemplate() {
    static const std::string text = buildPrompt(
        kTranscriptRole, kTranscriptTask,
        {"1. Add punctuation and capitalization.", "2. Split the text into proper sentences and paragraphs.",
         "3. Fix obvious speech-to-text errors.", "4. Remove repeated words and filler sounds when unnecessary.",
         "5. Keep the original meaning, tone, and wording as close as possible.",
         "6. Do not summarize, shorten, or add content.", "7. Do not explain your edits.",
         "8. Output only the final cleaned text."});
    return text;
}

std::string normalizedPromptTemplate(std::string_view stored, const std::string& fallback) {
    std::string trimmed = platform::trimmed(stored);
    if (trimmed.empty()) return fallback;
    if (fallback == defaultPromptTemplate() && trimmed == legacyDefaultPromptTemplate()) return defaultPromptTemplate();
    return trimmed;
}

bool isBuiltInSharedPrompt(std::string_view prompt) {
    const std::string trimmed = platform::trimmed(prompt);
    return trimmed.empty() || trimmed == defaultPromptTemplate() || trimmed == legacyDefaultPromptTemplate();
}

std::string resolvedDictationPrompt(const std::optional<std::string>& storedDictationPrompt,
                                    const std::optional<std::string>& storedSharedPrompt) {
    if (storedDictationPrompt && !platform::isBlank(*storedDictationPrompt)) {
        return normalizedPromptTemplate(*storedDictationPrompt, defaultDictationPromptTemplate());
    }
    if (!storedSharedPrompt || isBuiltInSharedPrompt(*storedSharedPrompt)) return defaultDictationPromptTemplate();
    return platform::trimmed(*storedSharedPrompt);
}

std::string storedPrompt(const platform::PreferencesDomain& defaults) {
    using Keys = UserDefaultsAppRuntimePreferences;
    return normalizedPromptTemplate(defaults.stringValue(Keys::aiFormatterPromptKey).value_or(""), defaultPromptTemplate());
}

std::string storedDictationPrompt(const platform::PreferencesDomain& defaults) {
    migrateStoredDictationPromptIfNeeded(defaults);
    return resolvedStoredDictationPrompt(defaults);
}

void migrateStoredDictationPromptIfNeeded(const platform::PreferencesDomain& defaults) {
    using Keys = UserDefaultsAppRuntimePreferences;
    if (auto dictation = defaults.stringValue(Keys::aiFormatterDictationPromptKey);
        dictation && !platform::isBlank(*dictation)) {
        return;
    }
    const std::string shared = defaults.stringValue(Keys::aiFormatterPromptKey).value_or("");
    if (isBuiltInSharedPrompt(shared)) return;
    const std::string resolved = resolvedStoredDictationPrompt(defaults);
    Keys::migrationWrite(Keys::aiFormatterDictationPromptKey, [&] {
        platform::PreferencesDomain domain = defaults;
        domain.set(Keys::aiFormatterDictationPromptKey, resolved);
    });
}

std::string resolvedStoredDictationPrompt(const platform::PreferencesDomain& defaults) {
    using Keys = UserDefaultsAppRuntimePreferences;
    return resolvedDictationPrompt(defaults.stringValue(Keys::aiFormatterDictationPromptKey),
                                   defaults.stringValue(Keys::aiFormatterPromptKey));
}

std::string renderPrompt(std::string_view promptTemplate, std::string_view transcript) {
    std::string rendered = normalizedPromptTemplate(promptTemplate, defaultPromptTemplate());
    const std::string text = platform::trimmed(transcript);
    if (rendered.find(transcriptPlaceholder) != std::string::npos) {
        replaceAll(rendered, transcriptPlaceholder, text);
        return rendered;
    }
    if (text.empty()) return rendered;
    rendered += rawTranscriptSeparator;
    rendered += text;
    return rendered;
}

std::string normalizedFormattedOutput(std::string_view answer) {
    std::string text = platform::trimmed(answer);
    if (text.empty()) return text;
    replaceAll(text, "\r\n", "\n");
    replaceAll(text, "\\r\\n", "\\n");
    replaceAll(text, "\\n\\n", "\n\n");
    replaceAll(text, "\\n", "\n\n");
    while (text.find("\n\n\n") != std::string::npos) replaceAll(text, "\n\n\n", "\n\n");
    return text;
}

}  // namespace tolvane::AIFormatterPromptTemplates
