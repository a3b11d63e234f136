#pragma once
// Reads of live prompts with their active versions, inside a caller's access.

#include "core/prompts/Prompt.hpp"
#include "core/database/Database.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {

struct PromptQuery {
    // The prompts that are not soft-deleted, of `category` when given,
    // optionally only visible and/or only auto-run ones, ordered by
    // sortOrder then name. A prompt without its active version is not returned.
    [[nodiscard]] static std::vector<Prompt> fetchAll(std::optional<Prompt::Category> category, bool visibleOnly,
                                                      bool autoRunOnly, Database& db);
    // The prompt with that id joined with its active version; soft-deleted
    // ones only when `includeDeleted`.
    [[nodiscard]] static std::optional<Prompt> fetch(const UUID& id, bool includeDeleted, Database& db);
    // Rows of the joined read after `clauses` (WHERE / ORDER BY).
    [[nodiscard]] static std::vector<Prompt> fetchJoined(std::string_view clauses, const StatementArguments& arguments,
                                                         Database& db);
};

}  // namespace tolvane
