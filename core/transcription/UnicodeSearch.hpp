#pragma once
// The folding rule of library text search: case-, diacritic- and
// width-insensitive, the same in every locale, applied to the query and to
// every text it is tested against; matching is plain substring containment of
// the folded UTF-8 texts (no word splitting), so scripts written without
// spaces match inside words.

#include <string>
#include <string_view>

namespace tolvane {


namespace UnicodeSearch {

// The folded text.
[[nodiscard]] std::string makeKey(std::string_view text);
// Whether the folded `text` contains `normalizedQuery` (already trimmed and
// folded). An empty query is contained in nothing.
[[nodiscard]] bool contains(std::string_view text, std::string_view normalizedQuery);
// The normalized query of a search text: trimmed of white space and line
// breaks, then folded.
[[nodiscard]] std::string normalizedQuery(std::string_view searchText);

}  // namespace UnicodeSearch

}  // namespace tolvane
