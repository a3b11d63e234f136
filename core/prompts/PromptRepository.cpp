#include "core/prompts/PromptRepository.hpp"

#include "core/database/DatabaseQueue.hpp"
#include "core/prompts/PromptEditingService.hpp"
#include "core/prompts/PromptQuery.hpp"

namespace tolvane {
std::vector<Prompt> PromptRepository::fetchAll() {
    return dbQueue_->read([&](Database& db) { return PromptQuery::fetchAll(std::nullopt, false, false, db); });
}

std::vector<Prompt> PromptRepository::fetchVisible(std::optional<Prompt::Category> category) {
    return dbQueue_->read([&](Database& db) { return PromptQuery::fetchAll(category, true, false, db); });
}

std::vector<Prompt> PromptRepository::fetchAutoRunPrompts() {
    return dbQueue_->read([&](Database& db) { return PromptQuery::fetchAll(Prompt::Category::result, true, true, db); });
}

std::optional<Prompt> PromptRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return PromptQuery::fetch(id, false, db); });
}

std::optional<Prompt> PromptRepository::fetchIncludingDeleted(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return PromptQuery::fetch(id, true, db); });
}

std::vector<Prompt> PromptRepository::fetchDeleted() {
    return dbQueue_->read([&](Database& db) {
        return PromptQuery::fetchJoined("\nWHERE p.deletedAt IS NOT NULL ORDER BY p.updatedAt DESC, p.name ASC", {}, db);
    });
}

Prompt PromptRepository::save(const Prompt& prompt) {
    return dbQueue_->write([&](Database& db) {
        return PromptEditingService::save(prompt, PromptEditingService::SaveOptions{}, db);
    });
}

void PromptRepository::setAutoRun(const UUID& id, TranscriptionSourceType source, bool enabled) {
    dbQueue_->write([&](Database& db) {
        auto prompt = PromptQuery::fetch(id, false, db);
        if (!prompt || prompt->category == Prompt::Category::transform) return;
        const auto& everySource = allCases<TranscriptionSourceType>;
        auto scope = prompt->appliesToSources;
        if (enabled) {
            prompt->isVisible = true;
            if (!prompt->isAutoRun) {
                prompt->isAutoRun = true;
                scope = std::set<TranscriptionSourceType>{source};
            } else if (scope) {
                scope->insert(source);
            }
            if (scope && scope->size() == everySource.size()) scope.reset();
        } else {
            if (!scope) scope = std::set<TranscriptionSourceType>(everySource.begin(), everySource.end());
            scope->erase(source);
            if (scope->empty()) {
                prompt->isAutoRun = false;
                scope.reset();
            }
        }
        std::optional<std::string> scopeText;
        if (scope) scopeText = sourceScopeJSONText(*scope);
        db.execute("UPDATE prompts SET isVisible = ?, isAutoRun = ?, appliesToSources = ?, updatedAt = ? WHERE id = ?",
                   {prompt->isVisible, prompt->isAutoRun, scopeText, Date(), id});
    });
}

void PromptRepository::setIncludeMeetingNotes(const UUID& id, bool enabled) {
    dbQueue_->write([&](Database& db) {
        const auto prompt = PromptQuery::fetch(id, false, db);
        if (!prompt || prompt->category == Prompt::Category::transform) return;
        db.execute("UPDATE prompts SET includeMeetingNotes = ?, updatedAt = ? WHERE id = ?", {enabled, Date(), id});
    });
}

void PromptRepository::restoreDefaults() {
    dbQueue_->write([&](Database& db) {
        const Date now;
        db.execute(
            "UPDATE prompts SET isVisible = 1, appliesToSources = NULL, updatedAt = ? "
            "WHERE isBuiltIn = 1 AND deletedAt IS NULL AND category = ?",
            {now, std::string(rawValue(Prompt::Category::result))});
        db.execute(
            "UPDATE prompts SET isVisible = 1, updatedAt = ? WHERE isBuiltIn = 1 AND deletedAt IS NULL AND category = ?",
            {now, std::string(rawValue(Prompt::Category::transform))});
    });
}

}  // namespace tolvane
