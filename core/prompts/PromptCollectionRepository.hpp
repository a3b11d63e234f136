#pragma once
// The store of prompt collections (table `prompt_collections`). Names are
// kept trimmed and unique without regard to ASCII letter case. Each
// operation is one read or write transaction; failures are
// PromptCollectionRepositoryError or database errors.

#include "base/UUID.hpp"
#include "core/prompts/PromptCollection.hpp"
#include "core/prompts/PromptCollectionRepositoryError.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class DatabaseQueue;

class PromptCollectionRepository {
public:
    explicit PromptCollectionRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // By sortOrder, then name ignoring ASCII case.
    [[nodiscard]] std::vector<PromptCollection> fetchAll();
    [[nodiscard]] std::optional<PromptCollection> fetch(const UUID& id);
    // Trims the name (`emptyName` when nothing is left) and the colour token
    // (blank becomes absent), refuses a name another collection has
    // (`duplicateName`), stamps `updatedAt` with now, then updates the row
    // with this id or inserts it. Returns the collection as stored.
    PromptCollection save(const PromptCollection& collection);
    // Gives each collection its position in `ids` as sortOrder; `ids` must
    // hold every stored collection exactly once (`invalidOrder`).
    void reorder(const std::vector<UUID>& ids);
    // Whether a row was deleted. (The operation the interface calls `delete`.)
    bool remove(const UUID& id);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
