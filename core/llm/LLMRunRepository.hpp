#pragma once
// The store of language-model runs (table `llm_runs`), and the recorder that
// saves runs best effort.
//
// A run must name at least one owner (dictation, transcription, prompt
// result, chat conversation or transform history entry): the table refuses
// a row without one. Saving updates the row with the run's id, else inserts.

#include "core/database/DatabaseQueue.hpp"
#include "core/llm/LLMRun.hpp"

#include <memory>
#include <optional>

namespace tolvane {

class LLMRunRepositoryProtocol {
public:
    virtual ~LLMRunRepositoryProtocol() = default;
    virtual void save(const LLMRun& run) = 0;
    [[nodiscard]] virtual std::optional<LLMRun> fetch(const UUID& id) = 0;
};

class LLMRunRepository final : public LLMRunRepositoryProtocol {
public:
    explicit LLMRunRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // Throws the database's error (a run without an owner fails the table's check).
    void save(const LLMRun& run) override;
    [[nodiscard]] std::optional<LLMRun> fetch(const UUID& id) override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

// Saves runs through its repository when it has one; never fails. A failed
// save is logged at error level under "LLMRunRecorder" as
// "llm_run_record_failed feature=… status=… error_type=… error_detail=<private>".
class LLMRunRecorder {
public:
    explicit LLMRunRecorder(std::shared_ptr<LLMRunRepositoryProtocol> repository = nullptr)
        : repository_(std::move(repository)) {}

    [[nodiscard]] const std::shared_ptr<LLMRunRepositoryProtocol>& repository() const { return repository_; }

    // Does nothing without a run or a repository.
    void record(const std::optional<LLMRun>& run) const noexcept;

private:
    std::shared_ptr<LLMRunRepositoryProtocol> repository_;
};

}  // namespace tolvane
