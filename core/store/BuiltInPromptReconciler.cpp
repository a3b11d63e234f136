#include "core/store/BuiltInPromptReconciler.hpp"

#include "core/prompts/PromptMeetingPolicy.hpp"
#include "core/prompts/PromptQuery.hpp"
#include "core/prompts/PromptVersion.hpp"
#include "platform/log/Logger.hpp"

namespace tolvane {
namespace {

const platform::Logger& builtInPromptReconcilerLogger() {
    static const platform::Logger instance("com.tolvane.core", "DatabaseMigration");
    return instance;
}

std::int64_t canonicalRevision(const Prompt& c) { return c.lastAppliedCanonicalRevision.value_or(1); }

std::optional<Prompt> fetchJoined(Database& db, const UUID& id) {
    const auto row = db.fetchOne(std::string(Prompt::joinedSelectSQL) + " WHERE p.id = ?", {id});
    if (!row) return std::nullopt;
    return Prompt::fromRow(*row);
}

std::int64_t highestVersionNumber(Database& db, const DatabaseValue& promptID) {
    return db.fetchInt64("SELECT MAX(versionNumber) FROM prompt_versions WHERE promptId = ?", {promptID}).value_or(0);
}

PromptVersion systemUpdateVersion(const Prompt& c, const UUID& promptID, std::int64_t number, const Date& createdAt) {
    return PromptVersion{UUID(),        promptID, number, c.content, normalized(c.inferenceSettings), c.modelOverride,
                         PromptVersion::Origin::systemUpdate, std::nullopt, createdAt};
}

// A row with the definition's id whose active version is missing (or belongs
// to another prompt) is not found by the joined read. Inserting the
// definition again would collide with the row's primary key on every open,
// so the row gets a version with the definition's text made active, and is
// then reconciled like any other row.
bool repairMissingActiveVersion(Database& db, const Prompt& c) {
    const auto stored = db.fetchOne("SELECT id FROM prompts WHERE id = ?", {c.id});
    if (!stored) return false;
    const auto& storedID = stored->value("id");
    const auto version = systemUpdateVersion(c, c.id, highestVersionNumber(db, storedID) + 1, c.updatedAt);
    version.insert(db);
    db.execute("UPDATE prompts SET activeVersionId = ? WHERE id = ?", {version.id, storedID});
    builtInPromptReconcilerLogger().warning("builtin_prompt_active_version_repaired", {{"promptId", c.id.uuidString()}});
    return true;
}

void reconcileExisting(Database& db, const Prompt& c, const Prompt& e, bool initializeMeetingNotesDefaults) {
    if (e.deletedAt || e.userCustomizedAt) return;
    // Each update runs only when it changes a value: an open of an up-to-date
    // library writes nothing.
    if (initializeMeetingNotesDefaults && e.includeMeetingNotes != c.includeMeetingNotes) {
        db.execute("UPDATE prompts SET includeMeetingNotes = ? WHERE id = ?", {c.includeMeetingNotes, e.id});
    }
    const auto revision = canonicalRevision(c);
    const bool current = e.lastAppliedCanonicalRevision ? *e.lastAppliedCanonicalRevision >= revision : revision <= 0;
    if (current) {
        const bool transform = c.category == Prompt::Category::transform;
        const auto shortcut = transform ? BuiltInPromptReconciler::reconciledBuiltInTransformShortcut(e, c, db)
                                        : e.keyboardShortcut;
        const bool autoRun = transform ? false : e.isAutoRun;
        if (e.isBuiltIn && e.canonicalKey == c.canonicalKey && e.lastAppliedCanonicalRevision == revision &&
            e.isAutoRun == autoRun && e.keyboardShortcut == shortcut) {
            return;
        }
        db.execute(
            "UPDATE prompts\nSET isBuiltIn = 1, canonicalKey = ?,\n    lastAppliedCanonicalRevision = ?,\n"
            "    isAutoRun = ?, keyboardShortcut = ?\nWHERE id = ?",
            {c.canonicalKey, revision, autoRun, shortcut, e.id});
        return;
    }
    const bool nameTaken = db.fetchBool(
                                 "SELECT EXISTS(\n    SELECT 1 FROM prompts\n    WHERE name = ? COLLATE NOCASE\n"
                                 "      AND deletedAt IS NULL\n      AND id != ?\n)",
                                 {c.name, e.id})
                               .value_or(false);
    if (nameTaken) return;
    const auto version = systemUpdateVersion(c, e.id, highestVersionNumber(db, e.id) + 1, c.updatedAt);
    version.insert(db);
    db.execute(
        "UPDATE prompts\nSET name = ?, category = ?, isBuiltIn = 1,\n    activeVersionId = ?, canonicalKey = ?,\n"
        "    lastAppliedCanonicalRevision = ?, updatedAt = ?\nWHERE id = ?",
        {c.name, std::string(rawValue(c.category)), version.id, c.canonicalKey, revision, c.updatedAt, e.id});
}

void reconcileMissing(Database& db, const Prompt& c, bool initializeMeetingNotesDefaults, bool hasLiveAutoRun) {
    std::optional<bool> carried;
    if (const auto older = db.fetchOne(
            "SELECT id, includeMeetingNotes, userCustomizedAt, deletedAt\nFROM prompts\nWHERE name = ? COLLATE NOCASE\n"
            "  AND isBuiltIn = 1\nLIMIT 1",
            {c.name})) {
        // A row the user customised is theirs and is never retired here; one
        // already deleted keeps its deletion time.
        const bool customised = !older->value("userCustomizedAt").isNull();
        const bool deleted = !older->value("deletedAt").isNull();
        if (!customised && !deleted) {
            db.execute("UPDATE prompts SET deletedAt = ?, updatedAt = ? WHERE id = ?",
                       {c.updatedAt, c.updatedAt, older->value("id")});
        }
        if (!initializeMeetingNotesDefaults) carried = older->optionalBoolean("includeMeetingNotes").value_or(false);
    }
    const bool userHoldsName = db.fetchBool(
                                     "SELECT EXISTS(\n    SELECT 1\n    FROM prompts\n    WHERE name = ? COLLATE NOCASE\n"
                                     "      AND isBuiltIn = 0\n      AND deletedAt IS NULL\n)",
                                     {c.name})
                                   .value_or(false);
    if (userHoldsName) return;
    const bool liveNameTaken =
        db.fetchBool("SELECT EXISTS(SELECT 1 FROM prompts WHERE name = ? COLLATE NOCASE AND deletedAt IS NULL)",
                     {c.name})
            .value_or(false);
    if (liveNameTaken) {
        builtInPromptReconcilerLogger().warning("builtin_prompt_insert_skipped_name_in_use", {{"promptId", c.id.uuidString()}});
        return;
    }
    Prompt copy = c;
    if (copy.isAutoRun && !hasLiveAutoRun) copy.isAutoRun = false;
    if (carried) copy.includeMeetingNotes = *carried;
    BuiltInPromptReconciler::insertCanonicalPrompt(copy, db);
}

}  // namespace

const std::map<std::string, KeyboardShortcut>& BuiltInPromptReconciler::legacyTransformOptionDefaults() {
    static const std::map<std::string, KeyboardShortcut> defaults = {
        {"Polish", KeyboardShortcut{KeyboardShortcut::optionModifier, 18, "1"}},
        {"Distill", KeyboardShortcut{KeyboardShortcut::optionModifier, 19, "2"}},
        {"Decide", KeyboardShortcut{KeyboardShortcut::optionModifier, 20, "3"}},
    };
    return defaults;
}

bool BuiltInPromptReconciler::transformShortcutIsUsed(const KeyboardShortcut& shortcut, const UUID& excluding,
                                                      Database& db) {
    for (const auto& prompt : PromptQuery::fetchAll(Prompt::Category::transform, false, false, db)) {
        if (prompt.id == excluding) continue;
        if (const auto held = prompt.shortcut(); held && *held == shortcut) return true;
    }
    return false;
}

std::optional<std::string> BuiltInPromptReconciler::reconciledBuiltInTransformShortcut(const Prompt& existing,
                                                                                       const Prompt& canonical,
                                                                                       Database& db) {
    const auto& legacy = legacyTransformOptionDefaults();
    const auto entry = legacy.find(canonical.name);
    if (entry == legacy.end()) return existing.keyboardShortcut;
    const auto stored = existing.shortcut();
    if (!stored || *stored != entry->second) return existing.keyboardShortcut;
    const auto definitionShortcut = canonical.shortcut();
    if (!definitionShortcut) return std::nullopt;
    if (transformShortcutIsUsed(*definitionShortcut, existing.id, db)) return std::nullopt;
    return canonical.keyboardShortcut;
}

void BuiltInPromptReconciler::insertCanonicalPrompt(const Prompt& p, Database& db) {
    const auto version = systemUpdateVersion(p, p.id, 1, p.createdAt);
    db.execute(
        "INSERT INTO prompts (\n    id, name, category, isBuiltIn, isVisible, isAutoRun,\n"
        "    sortOrder, createdAt, updatedAt, keyboardShortcut,\n"
        "    runningLabel, appliesToSources, includeMeetingNotes, activeVersionId,\n"
        "    canonicalKey, lastAppliedCanonicalRevision,\n    userCustomizedAt, deletedAt\n"
        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, NULL, NULL)",
        {p.id, p.name, std::string(rawValue(p.category)), p.isBuiltIn, p.isVisible, p.isAutoRun, p.sortOrder,
         p.createdAt, p.updatedAt, p.keyboardShortcut, p.runningLabel, p.includeMeetingNotes, version.id,
         p.canonicalKey, p.lastAppliedCanonicalRevision});
    version.insert(db);
    if (!db.tableExists("prompt_meeting_policies")) return;
    if (const auto policy = PromptMeetingPolicy::defaultFor(p)) policy->insert(db);
}

void BuiltInPromptReconciler::reconcile(DatabaseQueue& queue, bool initializeMeetingNotesDefaults) {
    queue.write([&](Database& db) { reconcile(db, initializeMeetingNotesDefaults); });
}

void BuiltInPromptReconciler::reconcile(Database& db, bool initializeMeetingNotesDefaults) {
    const Date now;
    const auto definitions = Prompt::builtInPrompts(now);

    {
        const bool hasLiveAutoRun =
            db.fetchBool("SELECT EXISTS(SELECT 1 FROM prompts WHERE isAutoRun = 1 AND deletedAt IS NULL)")
                .value_or(false);
        for (const auto& c : definitions) {
            auto existing = fetchJoined(db, c.id);
            if (!existing && repairMissingActiveVersion(db, c)) existing = fetchJoined(db, c.id);
            if (existing) {
                reconcileExisting(db, c, *existing, initializeMeetingNotesDefaults);
            } else {
                reconcileMissing(db, c, initializeMeetingNotesDefaults, hasLiveAutoRun);
            }
        }
        std::string retiredIDs;
        StatementArguments idArguments;
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            retiredIDs += i == 0 ? "?" : ",?";
            idArguments.emplace_back(definitions[i].id);
        }
        const std::string retiredWhere =
            "WHERE isBuiltIn = 1\n  AND deletedAt IS NULL\n  AND userCustomizedAt IS NULL\n  AND id NOT IN (" +
            retiredIDs + ")";
        if (!db.fetchBool("SELECT EXISTS(SELECT 1 FROM prompts\n" + retiredWhere + ")", idArguments).value_or(false)) {
            return;
        }
        const Date retiredAt;
        StatementArguments arguments{retiredAt, retiredAt};
        arguments.insert(arguments.end(), idArguments.begin(), idArguments.end());
        db.execute("UPDATE prompts\nSET deletedAt = COALESCE(deletedAt, ?), updatedAt = ?\n" + retiredWhere, arguments);
    }
}

}  // namespace tolvane
