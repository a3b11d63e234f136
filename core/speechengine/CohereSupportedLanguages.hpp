#pragma once
// The languages of the Cohere Transcribe model, in the model's own order:
// the codes the Cohere engine accepts and its language list offers.

#include <array>
#include <string_view>

namespace tolvane {

struct CohereSupportedLanguage {
    std::string_view code;
    // The English name.
    std::string_view name;
};

inline constexpr std::array<CohereSupportedLanguage, 14> cohereSupportedLanguages = {{
    {"en", "English"},
    {"fr", "French"},
    {"de", "German"},
    {"es", "Spanish"},
    {"it", "Italian"},
    {"pt", "Portuguese"},
    {"nl", "Dutch"},
    {"pl", "Polish"},
    {"el", "Greek"},
    {"ar", "Arabic"},
    {"ja", "Japanese"},
    {"zh", "Chinese"},
    {"vi", "Vietnamese"},
    {"ko", "Korean"},
}};

}  // namespace tolvane
