#include "core/prompts/PromptEditingService.hpp"

#include "core/database/DatabaseQueue.hpp"
#include "core/prompts/PromptMeetingPolicy.hpp"
#include "core/prompts/PromptQuery.hpp"

namespace tolvane {
namespace {

std::optional<std::string> scopeText(const Prompt& prompt) {
    if (!prompt.appliesToSources) return std::nullopt;
    return sourceScopeJSONText(*prompt.appliesToSources);
}

Prompt readBack(const UUID& id, Database& db) {
    auto stored = PromptQuery::fetch(id, true, db);
    if (!stored) throw PromptEditingError(PromptEditingError::Kind::promptNotFound);
    return std::move(*stored);
}

// Whether some live prompt other than `id` has `name` under the table's
// case-insensitive collation (ASCII letters only, as its unique index).
bool liveNameTaken(const std::string& name, const UUID& id, Database& db) {
    return db
        .fetchBool("SELECT EXISTS(SELECT 1 FROM prompts WHERE deletedAt IS NULL AND id <> ? AND name = ? COLLATE NOCASE)",
                   {id, name})
        .value_or(false);
}

}  // namespace

Prompt PromptEditingService::createNew(const Prompt& prompt, PromptVersion::Origin origin, Database& db) {
    const auto settings = validated(prompt.inferenceSettings);
    Prompt row = prompt;
    if (row.category == Prompt::Category::transform) {
        row.isAutoRun = false;
        row.includeMeetingNotes = false;
    }
    const PromptVersion version{UUID(), row.id, 1, row.content, settings, row.modelOverride, origin, std::nullopt,
                                row.createdAt};
    db.execute(
        "INSERT INTO prompts (id, name, category, isBuiltIn, isVisible, isAutoRun, sortOrder, createdAt, updatedAt, "
        "keyboardShortcut, runningLabel, appliesToSources, includeMeetingNotes, collectionId, activeVersionId, "
        "canonicalKey, lastAppliedCanonicalRevision, userCustomizedAt, deletedAt) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {row.id, row.name, std::string(rawValue(row.category)), row.isBuiltIn, row.isVisible, row.isAutoRun,
         row.sortOrder, row.createdAt, row.updatedAt, row.keyboardShortcut, row.runningLabel, scopeText(row),
         row.includeMeetingNotes, row.collectionId, version.id, row.canonicalKey, row.lastAppliedCanonicalRevision,
         row.userCustomizedAt, row.deletedAt});
    version.insert(db);
    if (const auto policy = PromptMeetingPolicy::defaultFor(row)) policy->insert(db);
    return readBack(row.id, db);
}

Prompt PromptEditingService::save(const Prompt& prompt, const SaveOptions& options, Database& db) {
    if (!db.fetchBool("SELECT EXISTS(SELECT 1 FROM prompts WHERE id = ?)", {prompt.id}).value_or(false)) {
        return createNew(prompt, options.origin, db);
    }
    const auto stored = PromptQuery::fetch(prompt.id, true, db);
    if (!stored) throw PromptEditingError(PromptEditingError::Kind::promptNotFound);
    if (stored->deletedAt) throw PromptEditingError(PromptEditingError::Kind::promptDeleted);
    const auto settings = validated(prompt.inferenceSettings);

    Prompt row = prompt;
    row.activeVersionId = stored->activeVersionId;
    const bool bodyChanged = prompt.content != stored->content || settings != normalized(stored->inferenceSettings) ||
                             prompt.modelOverride != stored->modelOverride;
    const Date now;
    const bool writesVersion = bodyChanged || options.forceNewVersion;
    if (writesVersion) {
        const auto highest =
            db.fetchInt64("SELECT MAX(versionNumber) FROM prompt_versions WHERE promptId = ?", {prompt.id}).value_or(0);
        const PromptVersion version{UUID(), prompt.id,          highest + 1,         prompt.content, settings,
                                    prompt.modelOverride, options.origin, options.changeNote, now};
        version.insert(db);
        row.activeVersionId = version.id;
    }
    if ((writesVersion || prompt.name != stored->name) && stored->isBuiltIn) {
        row.userCustomizedAt = stored->userCustomizedAt.value_or(now);
    }
    if (row.category == Prompt::Category::transform) {
        row.isAutoRun = false;
        row.includeMeetingNotes = false;
    }
    db.execute(
        "UPDATE prompts SET name = ?, category = ?, isVisible = ?, isAutoRun = ?, sortOrder = ?, updatedAt = ?, "
        "keyboardShortcut = ?, runningLabel = ?, appliesToSources = ?, includeMeetingNotes = ?, collectionId = ?, "
        "activeVersionId = ?, userCustomizedAt = ? WHERE id = ?",
        {row.name, std::string(rawValue(row.category)), row.isVisible, row.isAutoRun, row.sortOrder, row.updatedAt,
         row.keyboardShortcut, row.runningLabel, scopeText(row), row.includeMeetingNotes, row.collectionId,
         row.activeVersionId, row.userCustomizedAt, row.id});
    return readBack(row.id, db);
}

Prompt PromptEditingService::save(const Prompt& prompt, PromptVersion::Origin origin,
                                  const std::optional<std::string>& changeNote) {
    return dbQueue_->write([&](Database& db) { return save(prompt, SaveOptions{origin, changeNote, false}, db); });
}

Prompt PromptEditingService::restore(const UUID& promptId, const UUID& versionId,
                                     const std::optional<std::string>& changeNote) {
    return dbQueue_->write([&](Database& db) {
        auto prompt = PromptQuery::fetch(promptId, false, db);
        if (!prompt) throw PromptEditingError(PromptEditingError::Kind::promptNotFound);
        const auto row = db.fetchOne("SELECT * FROM prompt_versions WHERE id = ?", {versionId});
        if (!row) throw PromptEditingError(PromptEditingError::Kind::versionNotFound);
        const auto version = PromptVersion::fromRow(*row);
        if (version.promptId != promptId) {
            throw PromptEditingError(PromptEditingError::Kind::versionBelongsToDifferentPrompt);
        }
        prompt->content = version.content;
        prompt->inferenceSettings = version.inferenceSettings;
        prompt->modelOverride = version.modelOverride;
        prompt->updatedAt = Date();
        return save(*prompt, SaveOptions{PromptVersion::Origin::restore, changeNote, true}, db);
    });
}

bool PromptEditingService::softDelete(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        const auto row = db.fetchOne("SELECT isBuiltIn, userCustomizedAt, deletedAt FROM prompts WHERE id = ?", {id});
        if (!row || row->optionalDate("deletedAt")) return false;
        const Date now;
        auto customizedAt = row->optionalDate("userCustomizedAt");
        if (row->boolean("isBuiltIn") && !customizedAt) customizedAt = now;
        db.execute("UPDATE prompts SET deletedAt = ?, updatedAt = ?, userCustomizedAt = ? WHERE id = ?",
                   {now, now, customizedAt, id});
        return db.changesCount() > 0;
    });
}

bool PromptEditingService::restoreDeleted(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        const auto row = db.fetchOne("SELECT name, deletedAt FROM prompts WHERE id = ?", {id});
        if (!row || !row->optionalDate("deletedAt")) return false;
        const auto name = row->text("name");
        std::string restoredName = name;
        if (liveNameTaken(name, id, db)) {
            // Among n live prompts at most n candidates are taken, so one of
            // the first n + 1 candidates is free.
            const auto liveCount = db.fetchInt64("SELECT COUNT(*) FROM prompts WHERE deletedAt IS NULL").value_or(0);
            for (std::int64_t n = 1; n <= liveCount + 2; ++n) {
                restoredName = name + (n == 1 ? " (Restored)" : " (Restored " + std::to_string(n) + ")");
                if (!liveNameTaken(restoredName, id, db)) break;
            }
        }
        db.execute("UPDATE prompts SET name = ?, deletedAt = NULL, updatedAt = ? WHERE id = ?",
                   {restoredName, Date(), id});
        return db.changesCount() > 0;
    });
}

}  // namespace tolvane
