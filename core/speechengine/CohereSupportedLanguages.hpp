#pragma once
// The languages of the Cohere Transcribe model, in the model's own order:
// the codes the Cohere engine accepts and its language list offers. Built
// from the recognizer's language enumeration, so the list is kept in one
// place.

#include <array>
#include <string_view>

#include "speech/cohere/CohereAsrConfig.hpp"

namespace tolvane {

struct CohereSupportedLanguage {
    std::string_view code;
    // The English name.
    std::string_view name;
};

inline constexpr auto cohereSupportedLanguages = [] {
    using Language = sonarith::CohereAsrConfig::Language;
    constexpr auto& languages = allCases<Language>;
    std::array<CohereSupportedLanguage, languages.size()> list{};
    for (std::size_t i = 0; i < languages.size(); ++i) list[i] = {rawValue(languages[i]), englishName(languages[i])};
    return list;
}();

}  // namespace tolvane
