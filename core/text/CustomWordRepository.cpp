#include "core/text/CustomWordRepository.hpp"

#include "core/database/LocalizedCollation.hpp"

#include <string>

namespace tolvane {
namespace {

std::vector<CustomWord> fetchWordsOrdered(Database& db, std::string_view filter) {
    defineLocalizedCaseInsensitiveCollation(db);
    const std::string sql = "SELECT * FROM custom_words" + std::string(filter) + " ORDER BY word COLLATE " +
                            std::string(localizedCaseInsensitiveCollation) + ", word";
    std::vector<CustomWord> words;
    db.forEach(sql, {}, [&](const Row& row) { words.push_back(CustomWord::fromRow(row)); });
    return words;
}

}  // namespace

void CustomWordRepository::save(const CustomWord& word) {
    dbQueue_->write([&](Database& db) { save(db, word); });
}

std::vector<CustomWord> CustomWordRepository::fetchAll(Database& db) { return fetchWordsOrdered(db, ""); }

bool CustomWordRepository::remove(Database& db, const UUID& id) {
    db.execute("DELETE FROM custom_words WHERE id = ?", {id});
    return db.changesCount() > 0;
}

void CustomWordRepository::save(Database& db, const CustomWord& w) {
    db.execute(
        "UPDATE custom_words SET word = ?, replacement = ?, source = ?, isEnabled = ?, createdAt = ?, "
        "updatedAt = ? WHERE id = ?",
        {w.word, w.replacement, std::string(rawValue(w.source)), w.isEnabled, w.createdAt, w.updatedAt, w.id});
    if (db.changesCount() > 0) return;
    db.execute(
        "INSERT INTO custom_words (id, word, replacement, source, isEnabled, createdAt, updatedAt) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {w.id, w.word, w.replacement, std::string(rawValue(w.source)), w.isEnabled, w.createdAt, w.updatedAt});
}

std::optional<CustomWord> CustomWordRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) -> std::optional<CustomWord> {
        if (const auto row = db.fetchOne("SELECT * FROM custom_words WHERE id = ?", {id})) {
            return CustomWord::fromRow(*row);
        }
        return std::nullopt;
    });
}

std::vector<CustomWord> CustomWordRepository::fetchAll() {
    return dbQueue_->read([](Database& db) { return fetchAll(db); });
}

std::vector<CustomWord> CustomWordRepository::fetchEnabled() {
    return dbQueue_->read([](Database& db) { return fetchWordsOrdered(db, " WHERE isEnabled = 1"); });
}

bool CustomWordRepository::remove(const UUID& id) {
    return dbQueue_->write([&](Database& db) { return remove(db, id); });
}

std::int64_t CustomWordRepository::remove(const std::set<UUID>& ids) {
    if (ids.empty()) return 0;
    return dbQueue_->write([&](Database& db) {
        std::int64_t removed = 0;
        auto next = ids.begin();
        while (next != ids.end()) {
            std::string placeholders;
            StatementArguments batch;
            for (; next != ids.end() && batch.size() < removalBatchSize; ++next) {
                placeholders += batch.empty() ? "?" : ", ?";
                batch.emplace_back(*next);
            }
            db.execute("DELETE FROM custom_words WHERE id IN (" + placeholders + ")", batch);
            removed += db.changesCount();
        }
        return removed;
    });
}

void CustomWordRepository::removeAll() {
    dbQueue_->write([](Database& db) { db.execute("DELETE FROM custom_words"); });
}

}  // namespace tolvane
