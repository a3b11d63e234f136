#include "core/database/LocalizedCollation.hpp"

#include "platform/text/Collator.hpp"

namespace tolvane {

void defineLocalizedCaseInsensitiveCollation(Database& db) {
    // One collator for the process; it is immutable and shared between threads.
    static const platform::Collator collator = platform::Collator::localizedCaseInsensitive("root");
    db.defineCollation(localizedCaseInsensitiveCollation,
                       [](std::string_view a, std::string_view b) { return collator.compare(a, b); });
}

}  // namespace tolvane
