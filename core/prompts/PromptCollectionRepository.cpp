#include "core/prompts/PromptCollectionRepository.hpp"

#include "core/database/DatabaseQueue.hpp"
#include "platform/text/Text.hpp"

#include <set>

namespace tolvane {

std::vector<PromptCollection> PromptCollectionRepository::fetchAll() {
    return dbQueue_->read([&](Database& db) {
        std::vector<PromptCollection> collections;
        db.forEach("SELECT * FROM prompt_collections ORDER BY sortOrder ASC, name COLLATE NOCASE ASC", {},
                   [&](const Row& row) { collections.push_back(PromptCollection::fromRow(row)); });
        return collections;
    });
}

std::optional<PromptCollection> PromptCollectionRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) -> std::optional<PromptCollection> {
        if (const auto row = db.fetchOne("SELECT * FROM prompt_collections WHERE id = ?", {id})) {
            return PromptCollection::fromRow(*row);
        }
        return std::nullopt;
    });
}

PromptCollection PromptCollectionRepository::save(const PromptCollection& collection) {
    return dbQueue_->write([&](Database& db) {
        PromptCollection row = collection;
        row.name = platform::trimmed(collection.name);
        if (row.name.empty()) throw PromptCollectionRepositoryError::emptyName();
        if (row.colorToken) {
            row.colorToken = platform::trimmed(*row.colorToken);
            if (row.colorToken->empty()) row.colorToken.reset();
        }
        const bool taken =
            db.fetchBool("SELECT EXISTS(SELECT 1 FROM prompt_collections WHERE id <> ? AND name = ? COLLATE NOCASE)",
                         {row.id, row.name})
                .value_or(false);
        if (taken) throw PromptCollectionRepositoryError::duplicateName(row.name);
        row.updatedAt = Date();
        db.execute("UPDATE prompt_collections SET name = ?, colorToken = ?, sortOrder = ?, createdAt = ?, "
                   "updatedAt = ? WHERE id = ?",
                   {row.name, row.colorToken, row.sortOrder, row.createdAt, row.updatedAt, row.id});
        if (db.changesCount() == 0) {
            db.execute("INSERT INTO prompt_collections (id, name, colorToken, sortOrder, createdAt, updatedAt) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       {row.id, row.name, row.colorToken, row.sortOrder, row.createdAt, row.updatedAt});
        }
        return row;
    });
}

void PromptCollectionRepository::reorder(const std::vector<UUID>& ids) {
    dbQueue_->write([&](Database& db) {
        std::set<UUID> stored;
        db.forEach("SELECT id FROM prompt_collections", {}, [&](const Row& row) { stored.insert(row.uuid("id")); });
        const std::set<UUID> listed(ids.begin(), ids.end());
        if (listed.size() != ids.size() || listed != stored) throw PromptCollectionRepositoryError::invalidOrder();
        const Date now;
        for (std::size_t position = 0; position < ids.size(); ++position) {
            db.execute("UPDATE prompt_collections SET sortOrder = ?, updatedAt = ? WHERE id = ?",
                       {static_cast<std::int64_t>(position), now, ids[position]});
        }
    });
}

bool PromptCollectionRepository::remove(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        db.execute("DELETE FROM prompt_collections WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

}  // namespace tolvane
