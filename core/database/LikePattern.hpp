#pragma once
// Text searched literally with SQL LIKE.
//
//     db.fetchAll("SELECT * FROM t WHERE name LIKE ? ESCAPE '\\'", {containsLikePattern(query)});

#include <string>
#include <string_view>

namespace tolvane {

// `text` with "\", "%" and "_" each preceded by "\", so that a LIKE pattern
// with `ESCAPE '\'` matches them as themselves.
[[nodiscard]] std::string escapedLikePattern(std::string_view text);

// "%" + `escapedLikePattern(text)` + "%": matches any text that contains `text`.
[[nodiscard]] std::string containsLikePattern(std::string_view text);

}  // namespace tolvane
