#pragma once
// Text searched literally with SQL LIKE.
//
//     db.fetchAll("SELECT * FROM t WHERE name LIKE ? ESCAPE '\\'", {containsLikePattern(query)});

#include <string>
#include <string_view>

namespace tolvane {

// `text` with the escape character, "%" and "_" each preceded by the escape
// character, so that a LIKE pattern with `ESCAPE '<escape>'` matches them as
// themselves.
[[nodiscard]] std::string escapedLikePattern(std::string_view text, char escape = '\\');

// "%" + `escapedLikePattern(text, escape)` + "%": matches any text that contains `text`.
[[nodiscard]] std::string containsLikePattern(std::string_view text, char escape = '\\');

}  // namespace tolvane
