#pragma once
// The label rules of prompts (table `prompt_label_policies`). Each operation
// is one read or write transaction; database errors propagate.

#include "base/UUID.hpp"
#include "core/prompts/PromptLabelPolicy.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class DatabaseQueue;

class PromptLabelPolicyRepository {
public:
    explicit PromptLabelPolicyRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // By scope kind, then creation time.
    [[nodiscard]] std::vector<PromptLabelPolicy> fetchPolicies(const UUID& promptId);
    // Sets the availability of the label's rule, or of the fallback rule when
    // `labelId` is absent. The first label rule of a prompt comes with an
    // available fallback rule, so unlabelled meetings keep the prompt. An
    // existing rule keeps its id and creation time. Returns the stored rule.
    PromptLabelPolicy setAvailability(const UUID& promptId, const std::optional<UUID>& labelId, bool isAvailable);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
