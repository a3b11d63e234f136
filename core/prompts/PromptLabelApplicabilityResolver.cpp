#include "core/prompts/PromptLabelApplicabilityResolver.hpp"

namespace tolvane {

PromptLabelApplicabilityResolution PromptLabelApplicabilityResolver::resolve(
    const Prompt& prompt, TranscriptionSourceType sourceType, const std::set<UUID>& transcriptionLabelIDs,
    const std::vector<PromptLabelPolicy>& policies) {
    using Reason = PromptLabelApplicabilityResolution::Reason;
    if (!prompt.isVisible) return {false, false, Reason::hidden};
    if (prompt.category != Prompt::Category::result) return {false, false, Reason::notResultPrompt};
    const bool autoRunsForSource =
        prompt.isAutoRun && (!prompt.appliesToSources || prompt.appliesToSources->contains(sourceType));
    const auto decided = [&](bool available, Reason reason) {
        return PromptLabelApplicabilityResolution{available, available && autoRunsForSource, reason};
    };

    const PromptLabelPolicy* fallback = nullptr;
    bool anyRule = false;
    bool anyMatch = false;
    bool matchAvailable = false;
    for (const auto& policy : policies) {
        if (policy.promptId != prompt.id) continue;
        anyRule = true;
        if (policy.scopeKind == PromptLabelPolicy::ScopeKind::all) {
            fallback = &policy;
        } else if (policy.labelId && transcriptionLabelIDs.contains(*policy.labelId)) {
            anyMatch = true;
            matchAvailable = matchAvailable || policy.isAvailable;
        }
    }
    if (!anyRule) return decided(true, Reason::noLabelTargeting);
    if (anyMatch) return decided(matchAvailable, Reason::matchingLabelPolicy);
    if (fallback) return decided(fallback->isAvailable, Reason::allLabelsPolicy);
    return decided(false, Reason::noMatchingLabelPolicy);
}

}  // namespace tolvane
