#include "core/prompts/PromptResultRepository.hpp"

#include "core/database/DatabaseQueue.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace tolvane {
namespace {

// Ids bound per statement of `counts`: well below SQLite's limit on host
// parameters (999 in old builds, 32766 since 3.32).
constexpr std::size_t countsChunkSize = 500;

std::optional<PromptResult> fetchByID(Database& db, const UUID& id) {
    if (auto row = db.fetchOne("SELECT * FROM summaries WHERE id = ?", {id})) return PromptResult::fromRow(*row);
    return std::nullopt;
}

}  // namespace

void PromptResultRepository::save(const PromptResult& result) {
    dbQueue_->write([&](Database& db) { result.save(db); });
}

std::vector<PromptResult> PromptResultRepository::fetchAll(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) {
        std::vector<PromptResult> results;
        db.forEach("SELECT * FROM summaries WHERE transcriptionId = ? ORDER BY createdAt DESC", {transcriptionId},
                   [&](const Row& row) { results.push_back(PromptResult::fromRow(row)); });
        return results;
    });
}

std::int64_t PromptResultRepository::count(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) {
        return db.fetchInt64("SELECT COUNT(*) FROM summaries WHERE transcriptionId = ?", {transcriptionId})
            .value_or(0);
    });
}

std::map<UUID, std::int64_t> PromptResultRepository::counts(const std::vector<UUID>& transcriptionIds) {
    std::map<UUID, std::int64_t> counts;
    if (transcriptionIds.empty()) return counts;
    dbQueue_->read([&](Database& db) {
        for (std::size_t start = 0; start < transcriptionIds.size(); start += countsChunkSize) {
            const auto end = std::min(transcriptionIds.size(), start + countsChunkSize);
            std::string sql = "SELECT transcriptionId, COUNT(*) AS resultCount FROM summaries WHERE transcriptionId IN (";
            StatementArguments arguments;
            arguments.reserve(end - start);
            for (auto i = start; i < end; ++i) {
                sql += i == start ? "?" : ", ?";
                arguments.emplace_back(transcriptionIds[i]);
            }
            sql += ") GROUP BY transcriptionId";
            db.forEach(sql, arguments, [&](const Row& row) {
                // A repeated id in the list is counted once: the rows group by id.
                counts[row.uuid("transcriptionId")] = row.integer("resultCount");
            });
        }
    });
    return counts;
}

std::optional<PromptResult> PromptResultRepository::updateContent(const UUID& id, const std::string& expectedContent,
                                                                  const std::string& content, const Date& editedAt) {
    return dbQueue_->write([&](Database& db) -> std::optional<PromptResult> {
        db.execute("UPDATE summaries\nSET content = ?, contentEditedAt = ?, updatedAt = ?\nWHERE id = ? AND content = ?",
                   {content, editedAt, editedAt, id, expectedContent});
        if (db.changesCount() != 1) return std::nullopt;
        return fetchByID(db, id);
    });
}

}  // namespace tolvane
