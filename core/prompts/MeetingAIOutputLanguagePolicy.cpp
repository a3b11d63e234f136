#include "core/prompts/MeetingAIOutputLanguagePolicy.hpp"

#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "platform/preferences/PreferencesDomain.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <array>

namespace tolvane {

namespace {

// The language codes of the Whisper language catalogue.
constexpr std::array<std::string_view, 100> kWhisperLanguageCodes = {
    "af", "sq", "am", "ar", "hy", "as", "az", "ba", "eu", "be", "bn", "bs", "br", "bg", "my", "yue", "ca",
    "zh", "hr", "cs", "da", "nl", "en", "et", "fo", "fi", "fr", "gl", "ka", "de", "el", "gu", "ht", "ha",
    "haw", "he", "hi", "hu", "is", "id", "it", "ja", "jw", "kn", "kk", "km", "ko", "lo", "la", "lv", "ln",
    "lt", "lb", "mk", "mg", "ms", "ml", "mt", "mi", "mr", "mn", "ne", "no", "nn", "oc", "ps", "fa", "pl",
    "pt", "pa", "ro", "ru", "sa", "sr", "sn", "sd", "si", "sk", "sl", "so", "es", "su", "sw", "sv", "tl",
    "tg", "ta", "tt", "te", "th", "bo", "tr", "tk", "uk", "ur", "uz", "vi", "cy", "yi", "yo"};

bool isCatalogueCode(std::string_view code) {
    return std::find(kWhisperLanguageCodes.begin(), kWhisperLanguageCodes.end(), code) != kWhisperLanguageCodes.end();
}

}  // namespace

std::optional<MeetingAIOutputLanguagePolicy> MeetingAIOutputLanguagePolicy::fromConfigurationValue(
    std::string_view value) {
    const std::string form = platform::lowercased(platform::trimmed(value));
    if (form == "follow-transcript" || form == "follow_transcript") return followTranscript();
    std::string code = form;
    std::replace(code.begin(), code.end(), '_', '-');
    if (isCatalogueCode(code)) return language(code);
    if (const auto dash = code.find('-'); dash != std::string::npos) {
        const std::string base = code.substr(0, dash);
        if (isCatalogueCode(base)) return language(base);
    }
    return std::nullopt;
}

MeetingAIOutputLanguagePolicy MeetingAIOutputLanguagePolicy::current(const platform::PreferencesDomain& defaults) {
    if (const auto stored = defaults.stringValue(UserDefaultsAppRuntimePreferences::meetingAIOutputLanguagePolicyKey)) {
        if (auto policy = fromConfigurationValue(*stored)) return *policy;
    }
    return defaultPolicy();
}

std::string MeetingAIOutputLanguagePolicy::assemblyInstruction() const {
    if (!code_) {
        return "Write the result, including headings, in the predominant language of the transcript. Determine the "
               "language from the transcript text, not from these instructions or the meeting notes. If there is no "
               "clear predominant language, use English. Preserve names and necessary technical terms. If additional "
               "instructions explicitly specify an output language, follow that instead.";
    }
    const auto entry = WhisperLanguageCatalog::language(*code_);
    const std::string name = entry ? entry->englishName : *code_;
    return "Write the result, including headings, in " + name +
           ". Preserve names and necessary technical terms. If additional instructions explicitly specify an output "
           "language, follow that instead.";
}

}  // namespace tolvane
