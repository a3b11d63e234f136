#pragma once
// Reads of live prompts with their active versions, inside a caller's access.

#include "core/prompts/Prompt.hpp"
#include "core/database/Database.hpp"

#include <optional>
#include <vector>

namespace tolvane {

struct PromptQuery {
    // The prompts that are not soft-deleted, of `category` when given,
    // optionally only visible and/or only auto-run ones, ordered by
    // sortOrder then name. A prompt without its active version is not returned.
    [[nodiscard]] static std::vector<Prompt> fetchAll(std::optional<Prompt::Category> category, bool visibleOnly,
                                                      bool autoRunOnly, Database& db);
};

}  // namespace tolvane
