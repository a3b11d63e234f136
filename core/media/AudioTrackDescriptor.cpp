#include "core/media/AudioTrackDescriptor.hpp"

#include "platform/text/LocaleNames.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

namespace {

std::optional<std::string> languageName(const std::optional<std::string>& languageCode) {
    if (!languageCode) return std::nullopt;
    const std::string code = platform::trimmed(*languageCode);
    if (code.empty()) return std::nullopt;
    if (auto name = platform::languageDisplayName(code, "en")) return name;
    return platform::uppercased(code);
}

}  // namespace

std::string AudioTrackDescriptor::displayName() const {
    std::string name = "Track " + std::to_string(ordinal + 1);
    if (auto language = languageName(languageCode)) name += " \u2014 " + *language;
    if (isDefault) name += " (Default)";
    return name;
}

}  // namespace tolvane
