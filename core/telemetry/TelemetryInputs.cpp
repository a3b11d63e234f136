#include "core/telemetry/TelemetryInputs.hpp"

#include "platform/text/Text.hpp"

#include <algorithm>
#include <unordered_set>

namespace tolvane::telemetry {

std::string_view rawValue(AutoSaveScope value) {
    return value == AutoSaveScope::transcription ? "transcription" : "meeting";
}

std::string_view rawValue(AutoSaveFormat value) {
    switch (value) {
        case AutoSaveFormat::txt: return "txt";
        case AutoSaveFormat::md: return "md";
        case AutoSaveFormat::srt: return "srt";
        case AutoSaveFormat::vtt: return "vtt";
        case AutoSaveFormat::dapt: return "dapt";
        case AutoSaveFormat::json: return "json";
    }
    return {};
}

std::string_view rawValue(MeetingRecordingLockState value) {
    return value == MeetingRecordingLockState::recording ? "recording" : "awaitingTranscription";
}

namespace WhisperModelVariant {

bool recognizes(const std::optional<std::string>& text) {
    if (!text) return false;
    std::string name = platform::lowercased(platform::trimmed(*text));
    if (name.empty()) return false;
    if (name.starts_with("whisper-")) name.erase(0, 8);
    static const std::unordered_set<std::string_view> spellings{
        "large-v3-v20240930_turbo_632mb", "large-v3-v20240930-turbo-632mb", "large-v3-v20240930_turbo",
        "large-v3-v20240930-turbo",       "large-v3_turbo",                 "large-v3-turbo",
        "large-v3_turbo_632mb",           "large-v3-turbo-632mb"};
    return spellings.contains(name);
}

}  // namespace WhisperModelVariant

namespace WhisperLanguageCatalog {

namespace {

const std::unordered_set<std::string_view>& codes() {
    static const std::unordered_set<std::string_view> known{
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return known;
}

std::string normalized(std::string_view text) {
    std::string value = platform::trimmed(text);
    std::replace(value.begin(), value.end(), '_', '-');
    return platform::lowercased(value);
}

}  // namespace

std::optional<std::string> canonicalCode(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string value = normalized(*text);
    if (value.empty() || value == "auto") return std::nullopt;
    if (codes().contains(value)) return value;
    const std::string base = value.substr(0, value.find('-'));
    if (!base.empty() && codes().contains(base)) return base;
    return std::nullopt;
}

bool hasLanguage(std::string_view code) { return canonicalCode(std::string(code)).has_value(); }

}  // namespace WhisperLanguageCatalog

}  // namespace tolvane::telemetry
