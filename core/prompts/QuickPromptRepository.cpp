#include "core/prompts/QuickPromptRepository.hpp"

#include "core/database/DatabaseError.hpp"
#include "platform/text/Text.hpp"

#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace tolvane {
namespace {

constexpr std::string_view selectAll = "SELECT * FROM quick_prompts";

std::vector<QuickPrompt> fetchPrompts(Database& db, std::string_view sql, const StatementArguments& arguments = {}) {
    std::vector<QuickPrompt> prompts;
    db.forEach(sql, arguments, [&](const Row& row) { prompts.push_back(QuickPrompt::fromRow(row)); });
    return prompts;
}

std::optional<QuickPrompt> fetchQuickPromptByID(Database& db, const UUID& id) {
    if (auto row = db.fetchOne("SELECT * FROM quick_prompts WHERE id = ?", {id})) return QuickPrompt::fromRow(*row);
    return std::nullopt;
}

bool textEqual(const std::string& a, const std::string& b) { return a == b || platform::canonicallyEquivalent(a, b); }

// Equality of the import: seven content fields, dates ignored.
bool importEqual(const QuickPrompt& a, const QuickPrompt& b) {
    const bool groupsEqual =
        (!a.groupLabel && !b.groupLabel) || (a.groupLabel && b.groupLabel && textEqual(*a.groupLabel, *b.groupLabel));
    return textEqual(a.label, b.label) && textEqual(a.prompt, b.prompt) && groupsEqual && a.sortOrder == b.sortOrder &&
           a.isVisible == b.isVisible && a.isPinned == b.isPinned && a.isBuiltIn == b.isBuiltIn;
}

}  // namespace

std::int64_t QuickPromptRepository::nextSortOrder(Database& db, bool pinned) {
    const auto maximum = db.fetchInt64("SELECT COALESCE(MAX(sortOrder), -1) FROM quick_prompts WHERE isPinned = ?",
                                       {pinned});
    if (!maximum) return 0;
    if (*maximum == std::numeric_limits<std::int64_t>::max()) {
        throw DatabaseError(25 /* SQLITE_RANGE */, "no position is left after the largest sort order of the group");
    }
    return *maximum + 1;
}

QuickPrompt QuickPromptRepository::normalizedForWrite(const QuickPrompt& prompt, Database& db) {
    QuickPrompt copy = prompt;
    copy.isBuiltIn = QuickPrompt::builtInIDs().contains(copy.id);
    if (copy.groupLabel) {
        auto trimmed = platform::trimmed(*copy.groupLabel);
        if (trimmed.empty()) {
            copy.groupLabel.reset();
        } else {
            const auto existing = db.fetchValue(
                "SELECT groupLabel FROM quick_prompts\nWHERE id <> ?\n  AND groupLabel IS NOT NULL\n  AND "
                "LOWER(groupLabel) = LOWER(?)\nORDER BY rowid LIMIT 1",
                {copy.id, trimmed});
            std::optional<std::string> spelling;
            if (existing) spelling = existing->asText();
            copy.groupLabel = spelling ? *spelling : trimmed;
        }
    }
    if (!copy.isVisible && copy.isPinned) {
        copy.isPinned = false;
        copy.sortOrder = nextSortOrder(db, false);
    }
    return copy;
}

void QuickPromptRepository::write(const QuickPrompt& prompt, Database& db) {
    db.execute(
        "UPDATE quick_prompts SET label = ?, prompt = ?, groupLabel = ?, sortOrder = ?, isVisible = ?, isPinned = ?, "
        "isBuiltIn = ?, createdAt = ?, updatedAt = ? WHERE id = ?",
        {prompt.label, prompt.prompt, prompt.groupLabel, prompt.sortOrder, prompt.isVisible, prompt.isPinned,
         prompt.isBuiltIn, prompt.createdAt, prompt.updatedAt, prompt.id});
    if (db.changesCount() > 0) return;
    db.execute(
        "INSERT INTO quick_prompts (id, label, prompt, groupLabel, sortOrder, isVisible, isPinned, isBuiltIn, "
        "createdAt, updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {prompt.id, prompt.label, prompt.prompt, prompt.groupLabel, prompt.sortOrder, prompt.isVisible,
         prompt.isPinned, prompt.isBuiltIn, prompt.createdAt, prompt.updatedAt});
}

void QuickPromptRepository::save(const QuickPrompt& prompt) {
    dbQueue_->write([&](Database& db) {
        auto normalized = normalizedForWrite(prompt, db);
        normalized.updatedAt = Date();
        write(normalized, db);
    });
}

std::optional<QuickPrompt> QuickPromptRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return fetchQuickPromptByID(db, id); });
}

std::vector<QuickPrompt> QuickPromptRepository::fetchAll() {
    return dbQueue_->read([&](Database& db) {
        return fetchPrompts(db, "SELECT * FROM quick_prompts ORDER BY isPinned ASC, sortOrder ASC");
    });
}

std::vector<QuickPrompt> QuickPromptRepository::fetchVisible() {
    return dbQueue_->read([&](Database& db) {
        return fetchPrompts(db, "SELECT * FROM quick_prompts WHERE isVisible = 1 ORDER BY isPinned ASC, sortOrder ASC");
    });
}

std::vector<QuickPrompt> QuickPromptRepository::fetchPinned() {
    return dbQueue_->read([&](Database& db) {
        return fetchPrompts(db,
                            "SELECT * FROM quick_prompts WHERE isPinned = 1 AND isVisible = 1 ORDER BY sortOrder ASC");
    });
}

bool QuickPromptRepository::remove(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        const auto row = fetchQuickPromptByID(db, id);
        if (!row || row->isBuiltIn) return false;
        db.execute("DELETE FROM quick_prompts WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

void QuickPromptRepository::toggleVisibility(const UUID& id) {
    dbQueue_->write([&](Database& db) {
        auto row = fetchQuickPromptByID(db, id);
        if (!row) return;
        row->isVisible = !row->isVisible;
        if (!row->isVisible && row->isPinned) {
            row->isPinned = false;
            row->sortOrder = nextSortOrder(db, false);
        }
        row->updatedAt = Date();
        write(*row, db);
    });
}

SetPinnedResult QuickPromptRepository::setPinned(const UUID& id, bool isPinned) {
    return dbQueue_->write([&](Database& db) {
        auto row = fetchQuickPromptByID(db, id);
        if (!row) return SetPinnedResult::notFound;
        if (isPinned) {
            row->isVisible = true;
            if (!row->isPinned) row->sortOrder = nextSortOrder(db, true);
        } else if (row->isPinned) {
            row->sortOrder = nextSortOrder(db, false);
        }
        row->isPinned = isPinned;
        row->updatedAt = Date();
        write(*row, db);
        return SetPinnedResult::ok;
    });
}

void QuickPromptRepository::reorder(const std::vector<UUID>& ids, bool pinned) {
    dbQueue_->write([&](Database& db) {
        const Date now;
        for (std::size_t index = 0; index < ids.size(); ++index) {
            db.execute("UPDATE quick_prompts\nSET sortOrder = ?, updatedAt = ?\nWHERE id = ? AND isPinned = ?",
                       {static_cast<std::int64_t>(index), now, ids[index], pinned});
        }
    });
}

void QuickPromptRepository::seedIfNeeded() {
    dbQueue_->write([](Database& db) { seedIfNeeded(db); });
}

void QuickPromptRepository::seedIfNeeded(Database& db) {
    const Date now;
    const auto builtIns = QuickPrompt::builtInPrompts(now);
    {
        for (const auto& builtIn : builtIns) {
            const auto exists = db.fetchBool("SELECT EXISTS(SELECT 1 FROM quick_prompts WHERE id = ?)", {builtIn.id});
            if (!exists.value_or(false)) write(builtIn, db);
        }
        // Rows of built-ins this build no longer ships; looked for first, so
        // that an up-to-date library is not written.
        std::string where = "WHERE isBuiltIn = 1";
        StatementArguments arguments;
        for (std::size_t i = 0; i < builtIns.size(); ++i) {
            where += i == 0 ? "\n  AND id NOT IN (?" : ",?";
            arguments.emplace_back(builtIns[i].id);
        }
        if (!builtIns.empty()) where += ")";
        if (db.fetchBool("SELECT EXISTS(SELECT 1 FROM quick_prompts " + where + ")", arguments).value_or(false)) {
            db.execute("DELETE FROM quick_prompts\n" + where, arguments);
        }
    }
}

void QuickPromptRepository::restoreOne(const QuickPrompt& seed, Database& db, const Date& now) {
    const auto row = fetchQuickPromptByID(db, seed.id);
    if (!row) return;
    bool pinned = false;
    std::int64_t sortOrder = seed.sortOrder;
    if (row->isVisible) {
        pinned = seed.isPinned;
    } else if (seed.isPinned) {
        sortOrder = nextSortOrder(db, false);
    }
    db.execute(
        "UPDATE quick_prompts\nSET label = ?, prompt = ?, groupLabel = ?, sortOrder = ?, isPinned = ?, isBuiltIn = 1, "
        "updatedAt = ?\nWHERE id = ?",
        {seed.label, seed.prompt, seed.groupLabel, sortOrder, pinned, now, seed.id});
}

void QuickPromptRepository::restoreBuiltInDefaults() {
    const Date now;
    const auto builtIns = QuickPrompt::builtInPrompts(now);
    dbQueue_->write([&](Database& db) {
        for (const auto& seed : builtIns) restoreOne(seed, db, now);
    });
}

void QuickPromptRepository::restoreBuiltInDefault(const UUID& id) {
    const auto seed = QuickPrompt::builtInPrompt(id, Date());
    if (!seed) return;
    const Date now;
    dbQueue_->write([&](Database& db) { restoreOne(*seed, db, now); });
}

QuickPromptImport::Summary QuickPromptRepository::applyImport(const std::vector<QuickPrompt>& prompts,
                                                              const Date& importTime, QuickPromptImport::Mode mode,
                                                              bool dryRun) {
    std::unordered_set<UUID> bundleIDs;
    for (const auto& prompt : prompts) {
        if (!bundleIDs.insert(prompt.id).second) throw QuickPromptImportError(prompt.id);
    }
    return dbQueue_->write([&](Database& db) {
        std::vector<QuickPrompt> normalized;
        normalized.reserve(prompts.size());
        for (const auto& prompt : prompts) normalized.push_back(normalizedForWrite(prompt, db));

        std::unordered_map<UUID, QuickPrompt> rows;
        db.forEach(selectAll, {}, [&](const Row& row) {
            auto prompt = QuickPrompt::fromRow(row);
            const auto id = prompt.id;
            if (!rows.emplace(id, std::move(prompt)).second) {
                throw DatabaseError(19 /* SQLITE_CONSTRAINT */, "quick_prompts holds the id " + id.uuidString() + " twice");
            }
        });
        const auto builtInList = QuickPrompt::builtInPrompts(importTime);
        std::unordered_map<UUID, QuickPrompt> builtIns;
        for (const auto& builtIn : builtInList) builtIns.emplace(builtIn.id, builtIn);

        QuickPromptImport::Summary summary;
        const auto save = [&](QuickPrompt prompt, const Date& createdAt) {
            if (dryRun) return;
            prompt.createdAt = createdAt;
            prompt.updatedAt = importTime;
            write(prompt, db);
        };

        if (mode == QuickPromptImport::Mode::merge) {
            for (const auto& prompt : normalized) {
                const auto row = rows.find(prompt.id);
                if (row != rows.end()) {
                    if (importEqual(prompt, row->second)) {
                        ++summary.unchanged;
                    } else {
                        ++summary.updated;
                        save(prompt, row->second.createdAt);
                    }
                } else {
                    ++summary.added;
                    save(prompt, importTime);
                }
            }
            for (const auto& [id, row] : rows) {
                if (!bundleIDs.contains(id)) ++summary.unchanged;
            }
            return summary;
        }

        StatementArguments doomed;
        for (const auto& [id, row] : rows) {
            if (!row.isBuiltIn) {
                doomed.emplace_back(id);
                ++summary.deleted;
            } else if (const auto builtIn = builtIns.find(id);
                       builtIn != builtIns.end() && !importEqual(row, builtIn->second)) {
                ++summary.updated;
            }
        }
        if (!dryRun) {
            if (!doomed.empty()) {
                std::string sql = "DELETE FROM quick_prompts WHERE id IN (";
                for (std::size_t i = 0; i < doomed.size(); ++i) sql += i == 0 ? "?" : ",?";
                sql += ")";
                db.execute(sql, doomed);
            }
            for (const auto& builtIn : builtInList) write(builtIn, db);
        }
        for (const auto& prompt : normalized) {
            const auto builtIn = builtIns.find(prompt.id);
            if (builtIn != builtIns.end()) {
                if (importEqual(prompt, builtIn->second)) {
                    ++summary.unchanged;
                } else {
                    ++summary.updated;
                    save(prompt, builtIn->second.createdAt);
                }
            } else {
                ++summary.added;
                save(prompt, importTime);
            }
        }
        return summary;
    });
}

}  // namespace tolvane
