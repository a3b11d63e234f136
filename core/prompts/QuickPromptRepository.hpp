#pragma once
// The store of quick prompts (table `quick_prompts`), the only writer of the
// table. Prompts form two ordered groups (unpinned and pinned, each numbered
// from 0 by `sortOrder`); a hidden prompt is never pinned; `isBuiltIn` is
// always derived from the id. Built-ins cannot be deleted; they are seeded at
// every database open and can be restored to their defaults.
//
// Every operation is one read or one write transaction on the queue; database
// errors propagate unchanged and roll the write back.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/prompts/QuickPrompt.hpp"
#include "core/database/DatabaseQueue.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {

enum class SetPinnedResult { ok, notFound };

struct QuickPromptImport {
    enum class Mode { merge, replace };
    friend constexpr auto enumTable(Mode) {
        using enum Mode;
        return enumRawValues<Mode>({{merge, "merge"}, {replace, "replace"}});
    }

    struct Summary {
        std::int64_t added = 0;
        std::int64_t updated = 0;
        std::int64_t deleted = 0;
        std::int64_t unchanged = 0;
        bool operator==(const Summary&) const = default;
    };
};

class QuickPromptImportError final : public Error {
public:
    explicit QuickPromptImportError(UUID id) : id_(id) {}
    [[nodiscard]] std::string description() const override {
        return "Quick-prompts import contains duplicate id '" + id_.uuidString() + "'.";
    }
    [[nodiscard]] std::string typeName() const override { return "QuickPromptImportError"; }
    [[nodiscard]] std::string caseName() const override { return "duplicateID"; }
    [[nodiscard]] const UUID& id() const { return id_; }

private:
    UUID id_;
};

class QuickPromptRepositoryProtocol {
public:
    virtual ~QuickPromptRepositoryProtocol() = default;
    virtual void save(const QuickPrompt& prompt) = 0;
    [[nodiscard]] virtual std::optional<QuickPrompt> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<QuickPrompt> fetchAll() = 0;
    [[nodiscard]] virtual std::vector<QuickPrompt> fetchVisible() = 0;
    [[nodiscard]] virtual std::vector<QuickPrompt> fetchPinned() = 0;
    virtual bool remove(const UUID& id) = 0;
    virtual void toggleVisibility(const UUID& id) = 0;
    virtual SetPinnedResult setPinned(const UUID& id, bool isPinned) = 0;
    virtual void reorder(const std::vector<UUID>& ids, bool pinned) = 0;
    virtual void seedIfNeeded() = 0;
    virtual void restoreBuiltInDefaults() = 0;
    virtual void restoreBuiltInDefault(const UUID& id) = 0;
    // `prompts` are the bundle's entries as materialised for import (in
    // bundle order, stamped with `importTime`).
    virtual QuickPromptImport::Summary applyImport(const std::vector<QuickPrompt>& prompts, const Date& importTime,
                                                   QuickPromptImport::Mode mode, bool dryRun) = 0;
};

class QuickPromptRepository final : public QuickPromptRepositoryProtocol {
public:
    explicit QuickPromptRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // Normalises, stamps `updatedAt` with now (keeping `createdAt`), then
    // overwrites the row with the id or inserts it.
    void save(const QuickPrompt& prompt) override;
    [[nodiscard]] std::optional<QuickPrompt> fetch(const UUID& id) override;
    // Unpinned group first, each by ascending sortOrder; hidden rows included.
    [[nodiscard]] std::vector<QuickPrompt> fetchAll() override;
    [[nodiscard]] std::vector<QuickPrompt> fetchVisible() override;
    [[nodiscard]] std::vector<QuickPrompt> fetchPinned() override;
    // Deletes a user prompt; false for a built-in or a missing row. (The
    // operation the interface calls `delete`.)
    bool remove(const UUID& id) override;
    void toggleVisibility(const UUID& id) override;
    SetPinnedResult setPinned(const UUID& id, bool isPinned) override;
    void reorder(const std::vector<UUID>& ids, bool pinned) override;
    void seedIfNeeded() override;
    // The same inside the caller's access; writes only what is missing or
    // no longer shipped.
    static void seedIfNeeded(Database& db);
    void restoreBuiltInDefaults() override;
    void restoreBuiltInDefault(const UUID& id) override;
    QuickPromptImport::Summary applyImport(const std::vector<QuickPrompt>& prompts, const Date& importTime,
                                           QuickPromptImport::Mode mode, bool dryRun) override;

    // Write normalisation inside a caller's transaction: `isBuiltIn` from the
    // id, the group label trimmed and matched to an existing spelling, and a
    // hidden pinned prompt moved to the end of the unpinned group.
    [[nodiscard]] static QuickPrompt normalizedForWrite(const QuickPrompt& prompt, Database& db);
    // One past the largest sortOrder of a group (0 for an empty group).
    [[nodiscard]] static std::int64_t nextSortOrder(Database& db, bool pinned);

private:
    static void write(const QuickPrompt& prompt, Database& db);
    static void restoreOne(const QuickPrompt& seed, Database& db, const Date& now);

    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
