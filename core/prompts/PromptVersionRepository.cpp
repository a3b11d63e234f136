#include "core/prompts/PromptVersionRepository.hpp"

#include "core/database/DatabaseQueue.hpp"

namespace tolvane {

std::optional<PromptVersion> PromptVersionRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) -> std::optional<PromptVersion> {
        if (const auto row = db.fetchOne("SELECT * FROM prompt_versions WHERE id = ?", {id})) {
            return PromptVersion::fromRow(*row);
        }
        return std::nullopt;
    });
}

std::vector<PromptVersion> PromptVersionRepository::fetchAll(const UUID& promptId) {
    return dbQueue_->read([&](Database& db) {
        std::vector<PromptVersion> versions;
        db.forEach("SELECT * FROM prompt_versions WHERE promptId = ? ORDER BY versionNumber DESC", {promptId},
                   [&](const Row& row) { versions.push_back(PromptVersion::fromRow(row)); });
        return versions;
    });
}

std::optional<PromptVersion> PromptVersionRepository::fetchActive(const UUID& promptId) {
    return dbQueue_->read([&](Database& db) -> std::optional<PromptVersion> {
        const auto row = db.fetchOne(
            "SELECT v.* FROM prompt_versions v JOIN prompts p ON p.activeVersionId = v.id AND v.promptId = p.id "
            "WHERE p.id = ?",
            {promptId});
        if (row) return PromptVersion::fromRow(*row);
        return std::nullopt;
    });
}

}  // namespace tolvane
