#pragma once
// The language in which meeting AI results are written: a language code, or
// the language of the transcript. Stored as its configuration value under
// "meetingAIOutputLanguagePolicy" of the shared preferences domain
// (UserDefaultsAppRuntimePreferences::meetingAIOutputLanguagePolicyKey).

namespace platform {
class PreferencesDomain;
}

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class MeetingAIOutputLanguagePolicy {
public:
    static constexpr std::string_view followTranscriptValue = "follow-transcript";

    [[nodiscard]] static MeetingAIOutputLanguagePolicy followTranscript() { return MeetingAIOutputLanguagePolicy({}); }
    [[nodiscard]] static MeetingAIOutputLanguagePolicy language(std::string code) {
        return MeetingAIOutputLanguagePolicy(std::move(code));
    }
    [[nodiscard]] static MeetingAIOutputLanguagePolicy defaultPolicy() { return followTranscript(); }

    // Trimmed and lower-cased: "follow-transcript" or "follow_transcript", or a
    // code of the Whisper language catalogue (a region after "-" or "_" is
    // dropped); anything else gives no value.
    [[nodiscard]] static std::optional<MeetingAIOutputLanguagePolicy> fromConfigurationValue(std::string_view value);

    // The stored policy of a preferences domain; `followTranscript` when the
    // key is unset, not a string or does not parse. Never fails.
    [[nodiscard]] static MeetingAIOutputLanguagePolicy current(const platform::PreferencesDomain& defaults);

    // The sentence appended to a prompt's system text. The language is named
    // by the catalogue's English name, or by the code when the catalogue does
    // not know it.
    [[nodiscard]] std::string assemblyInstruction() const;

    [[nodiscard]] bool isFollowTranscript() const { return !code_.has_value(); }
    [[nodiscard]] const std::optional<std::string>& languageCode() const { return code_; }
    [[nodiscard]] std::string configurationValue() const {
        return code_ ? *code_ : std::string(followTranscriptValue);
    }

    bool operator==(const MeetingAIOutputLanguagePolicy&) const = default;

private:
    explicit MeetingAIOutputLanguagePolicy(std::optional<std::string> code) : code_(std::move(code)) {}
    std::optional<std::string> code_;
};

}  // namespace tolvane
