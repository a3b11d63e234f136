#pragma once
// The store of prompt results (table `summaries`).
//
// Every operation is one read or one write transaction on the queue; database
// errors propagate unchanged (a failed write is rolled back).

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/prompts/PromptResult.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class DatabaseQueue;

class PromptResultRepositoryProtocol {
public:
    virtual ~PromptResultRepositoryProtocol() = default;
    // Inserts the result, or updates the row with the same id.
    virtual void save(const PromptResult& result) = 0;
    // The results of one transcription, newest `createdAt` first.
    [[nodiscard]] virtual std::vector<PromptResult> fetchAll(const UUID& transcriptionId) = 0;
    [[nodiscard]] virtual std::int64_t count(const UUID& transcriptionId) = 0;
    // Number of results per transcription; ids without results are absent.
    [[nodiscard]] virtual std::map<UUID, std::int64_t> counts(const std::vector<UUID>& transcriptionIds) = 0;
    // Compare-and-set edit: sets `content` (and `contentEditedAt` and
    // `updatedAt` to `editedAt`) only when the stored content equals
    // `expectedContent` exactly. Returns the row read back when exactly one
    // row changed; none when the content differed or the row is gone.
    virtual std::optional<PromptResult> updateContent(const UUID& id, const std::string& expectedContent,
                                                      const std::string& content, const Date& editedAt) = 0;
};

class PromptResultRepository final : public PromptResultRepositoryProtocol {
public:
    explicit PromptResultRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    void save(const PromptResult& result) override;
    [[nodiscard]] std::vector<PromptResult> fetchAll(const UUID& transcriptionId) override;
    [[nodiscard]] std::int64_t count(const UUID& transcriptionId) override;
    [[nodiscard]] std::map<UUID, std::int64_t> counts(const std::vector<UUID>& transcriptionIds) override;
    std::optional<PromptResult> updateContent(const UUID& id, const std::string& expectedContent,
                                              const std::string& content, const Date& editedAt) override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
