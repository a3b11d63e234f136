#pragma once
// Reads of prompt versions (table `prompt_versions`); database errors
// propagate.

#include "base/UUID.hpp"
#include "core/prompts/PromptVersion.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class DatabaseQueue;

class PromptVersionRepositoryProtocol {
public:
    virtual ~PromptVersionRepositoryProtocol() = default;
    [[nodiscard]] virtual std::optional<PromptVersion> fetch(const UUID& id) = 0;
    // Highest version number first.
    [[nodiscard]] virtual std::vector<PromptVersion> fetchAll(const UUID& promptId) = 0;
    // The version the prompt's `activeVersionId` points at.
    [[nodiscard]] virtual std::optional<PromptVersion> fetchActive(const UUID& promptId) = 0;
};

class PromptVersionRepository final : public PromptVersionRepositoryProtocol {
public:
    explicit PromptVersionRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    [[nodiscard]] std::optional<PromptVersion> fetch(const UUID& id) override;
    [[nodiscard]] std::vector<PromptVersion> fetchAll(const UUID& promptId) override;
    [[nodiscard]] std::optional<PromptVersion> fetchActive(const UUID& promptId) override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
