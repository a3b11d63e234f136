#include "core/text/TextSnippetRepository.hpp"

#include "core/database/LocalizedCollation.hpp"

#include <string>

namespace tolvane {
namespace {

std::optional<TextSnippet> fetchByID(Database& db, const UUID& id) {
    if (const auto row = db.fetchOne("SELECT * FROM text_snippets WHERE id = ?", {id})) {
        return TextSnippet::fromRow(*row);
    }
    return std::nullopt;
}

std::vector<TextSnippet> fetchSnippetsOrdered(Database& db, std::string_view filter) {
    defineLocalizedCaseInsensitiveCollation(db);
    const std::string sql = "SELECT * FROM text_snippets" + std::string(filter) + " ORDER BY \"trigger\" COLLATE " +
                            std::string(localizedCaseInsensitiveCollation) + ", \"trigger\"";
    std::vector<TextSnippet> snippets;
    db.forEach(sql, {}, [&](const Row& row) { snippets.push_back(TextSnippet::fromRow(row)); });
    return snippets;
}

DatabaseValue actionValue(const std::optional<KeyAction>& action) {
    if (!action) return {};
    return std::string(rawValue(*action));
}

// Updates the row with the record's id, or inserts it when there is none.
void upsert(Database& db, const TextSnippet& s) {
    db.execute(
        "UPDATE text_snippets SET \"trigger\" = ?, expansion = ?, isEnabled = ?, useCount = ?, action = ?, "
        "createdAt = ?, updatedAt = ? WHERE id = ?",
        {s.trigger, s.expansion, s.isEnabled, s.useCount, actionValue(s.action), s.createdAt, s.updatedAt, s.id});
    if (db.changesCount() > 0) return;
    db.execute(
        "INSERT INTO text_snippets (id, \"trigger\", expansion, isEnabled, useCount, action, createdAt, updatedAt) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {s.id, s.trigger, s.expansion, s.isEnabled, s.useCount, actionValue(s.action), s.createdAt, s.updatedAt});
}

}  // namespace

void TextSnippetRepository::save(const TextSnippet& snippet) {
    dbQueue_->write([&](Database& db) { upsert(db, snippet); });
}

std::vector<TextSnippet> TextSnippetRepository::fetchAll(Database& db) { return fetchSnippetsOrdered(db, ""); }

void TextSnippetRepository::save(Database& db, const TextSnippet& snippet) { upsert(db, snippet); }

bool TextSnippetRepository::remove(Database& db, const UUID& id) {
    db.execute("DELETE FROM text_snippets WHERE id = ?", {id});
    return db.changesCount() > 0;
}

std::optional<TextSnippet> TextSnippetRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return fetchByID(db, id); });
}

std::vector<TextSnippet> TextSnippetRepository::fetchAll() {
    return dbQueue_->read([](Database& db) { return fetchSnippetsOrdered(db, ""); });
}

std::vector<TextSnippet> TextSnippetRepository::fetchEnabled() {
    return dbQueue_->read([](Database& db) { return fetchSnippetsOrdered(db, " WHERE isEnabled = 1"); });
}

bool TextSnippetRepository::remove(const UUID& id) {
    return dbQueue_->write([&](Database& db) { return remove(db, id); });
}

void TextSnippetRepository::removeAll() {
    dbQueue_->write([](Database& db) { db.execute("DELETE FROM text_snippets"); });
}

void TextSnippetRepository::incrementUseCount(const std::set<UUID>& ids) {
    if (ids.empty()) return;
    dbQueue_->write([&](Database& db) {
        const Date now;
        for (const auto& id : ids) {
            auto snippet = fetchByID(db, id);
            if (!snippet) continue;
            snippet->useCount += 1;
            snippet->updatedAt = now;
            upsert(db, *snippet);
        }
    });
}

}  // namespace tolvane
