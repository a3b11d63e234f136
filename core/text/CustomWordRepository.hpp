#pragma once
// The custom words of the shared database (table `custom_words`), read and
// changed by the command line, the dictation pipeline, the speech-to-text
// client and the transcription service alike.
//
// Lists come in word order: ascending under the case-insensitive root
// collation ("apple", "Banana", "cherry" whatever their case). The table's
// unique index compares words with ASCII letter case ignored, so saving
// "Kubernetes" under a new id while "kubernetes" exists fails with the
// unique-constraint `DatabaseError` and changes nothing. Every operation
// passes database errors on unchanged and keeps no state but the queue.

#include "core/database/DatabaseQueue.hpp"
#include "core/text/CustomWord.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tolvane {

class CustomWordRepositoryProtocol {
public:
    virtual ~CustomWordRepositoryProtocol() = default;
    // Updates the row with the record's id, or inserts one, in one write.
    virtual void save(const CustomWord& word) = 0;
    [[nodiscard]] virtual std::optional<CustomWord> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<CustomWord> fetchAll() = 0;
    [[nodiscard]] virtual std::vector<CustomWord> fetchEnabled() = 0;
    // Deletes one row (the operation other parts call `delete`); false when none had the id.
    virtual bool remove(const UUID& id) = 0;
    // Deletes the rows with these ids in one write, in batches of
    // `removalBatchSize`, and answers how many existed. An empty set
    // answers 0 without touching the database.
    virtual std::int64_t remove(const std::set<UUID>& ids) = 0;
    // Deletes every row (the operation other parts call `deleteAll`).
    virtual void removeAll() = 0;
};

class CustomWordRepository final : public CustomWordRepositoryProtocol {
public:
    static constexpr std::size_t removalBatchSize = 500;

    explicit CustomWordRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    void save(const CustomWord& word) override;
    [[nodiscard]] std::optional<CustomWord> fetch(const UUID& id) override;
    [[nodiscard]] std::vector<CustomWord> fetchAll() override;
    [[nodiscard]] std::vector<CustomWord> fetchEnabled() override;
    bool remove(const UUID& id) override;
    std::int64_t remove(const std::set<UUID>& ids) override;
    void removeAll() override;

    // The same operations on a connection already inside a transaction of
    // the queue, for callers that write several rows in one transaction.
    [[nodiscard]] static std::vector<CustomWord> fetchAll(Database& db);
    static void save(Database& db, const CustomWord& word);
    static bool remove(Database& db, const UUID& id);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
