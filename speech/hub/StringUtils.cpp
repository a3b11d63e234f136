#include "speech/hub/StringUtils.hpp"

#include "platform/text/Text.hpp"

#include <string>

namespace sonarith {

namespace {

// Each user-perceived character in one canonical form, so that equivalent
// spellings compare equal.
std::vector<std::string> canonicalCharacters(std::string_view text) {
    std::vector<std::string> result = platform::graphemes(text);
    for (std::string& character : result) {
        character = platform::normalized(character, platform::NormalizationForm::nfc);
    }
    return result;
}

}  // namespace

int StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(canonicalCharacters(a), canonicalCharacters(b));
}

}  // namespace sonarith
