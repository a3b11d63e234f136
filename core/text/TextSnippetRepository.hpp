#pragma once
// The text snippets of the shared database (table `text_snippets`), read and
// changed by the command line, the dictation pipeline and the transcription
// service alike.
//
// Lists come in trigger order: ascending under the case-insensitive root
// collation. The table's unique index compares triggers with ASCII letter
// case ignored, so a second "Press Enter" beside "press enter" fails with the
// unique-constraint `DatabaseError` and changes nothing. Every operation
// passes database errors on unchanged and keeps no state but the queue.
//
// `save` writes every column of the record it is given, so saving a record
// read before an `incrementUseCount` writes the older count back.

#include "core/database/DatabaseQueue.hpp"
#include "core/text/TextSnippet.hpp"

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tolvane {

class TextSnippetRepositoryProtocol {
public:
    virtual ~TextSnippetRepositoryProtocol() = default;
    // Updates the row with the record's id, or inserts one, in one write.
    virtual void save(const TextSnippet& snippet) = 0;
    [[nodiscard]] virtual std::optional<TextSnippet> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<TextSnippet> fetchAll() = 0;
    [[nodiscard]] virtual std::vector<TextSnippet> fetchEnabled() = 0;
    // Deletes one row (the operation other parts call `delete`); false when none had the id.
    virtual bool remove(const UUID& id) = 0;
    // Deletes every row (the operation other parts call `deleteAll`).
    virtual void removeAll() = 0;
    // Records one use of each snippet: `useCount` + 1 and `updatedAt` now,
    // all in one write. Ids without a row are skipped; an empty set touches
    // nothing, not even a transaction.
    virtual void incrementUseCount(const std::set<UUID>& ids) = 0;
};

class TextSnippetRepository final : public TextSnippetRepositoryProtocol {
public:
    explicit TextSnippetRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    void save(const TextSnippet& snippet) override;
    [[nodiscard]] std::optional<TextSnippet> fetch(const UUID& id) override;
    [[nodiscard]] std::vector<TextSnippet> fetchAll() override;
    [[nodiscard]] std::vector<TextSnippet> fetchEnabled() override;
    bool remove(const UUID& id) override;
    void removeAll() override;
    void incrementUseCount(const std::set<UUID>& ids) override;

    // The same operations on a connection already inside a transaction of
    // the queue, for callers that write several rows in one transaction.
    [[nodiscard]] static std::vector<TextSnippet> fetchAll(Database& db);
    static void save(Database& db, const TextSnippet& snippet);
    static bool remove(Database& db, const UUID& id);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
