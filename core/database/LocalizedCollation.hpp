#pragma once
// The collation that orders user-written names on the connection: ICU's root
// rules with letter case and width ignored (accents still count), so
// "apple", "Banana" and "cherry" come in that order whatever their case.
//
//     defineLocalizedCaseInsensitiveCollation(db);
//     db.fetchAll("SELECT * FROM custom_words ORDER BY word COLLATE localizedCaseInsensitiveCompare");

#include "core/database/Database.hpp"

#include <string_view>

namespace tolvane {

inline constexpr std::string_view localizedCaseInsensitiveCollation = "localizedCaseInsensitiveCompare";

// Defines `localizedCaseInsensitiveCollation` on the connection (once).
void defineLocalizedCaseInsensitiveCollation(Database& db);

}  // namespace tolvane
