#include "core/transcription/UnicodeSearch.hpp"

#include "platform/text/Text.hpp"

namespace tolvane::UnicodeSearch {

std::string makeKey(std::string_view text) {
    return platform::folded(text, {.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = true});
}

bool contains(std::string_view text, std::string_view normalizedQuery) {
    if (normalizedQuery.empty()) return false;
    return makeKey(text).find(normalizedQuery) != std::string::npos;
}

std::string normalizedQuery(std::string_view searchText) { return makeKey(platform::trimmed(searchText)); }

}  // namespace tolvane::UnicodeSearch
