#pragma once
// Whether a prompt may run on a transcription with the given meeting labels,
// and whether it runs there by itself.
//
// A hidden prompt, and a prompt that is not a result prompt, is unavailable.
// Without label rules the prompt is available. Otherwise a rule for one of
// the transcription's labels decides (available when any matching rule is),
// else the fallback rule, else the prompt is unavailable. An available
// prompt auto-runs when it is marked auto-run and its source scope (absent:
// every source) holds the transcription's source.

#include "base/EnumTable.hpp"
#include "base/UUID.hpp"
#include "core/prompts/Prompt.hpp"
#include "core/prompts/PromptLabelPolicy.hpp"

#include <set>
#include <vector>

namespace tolvane {

struct PromptLabelApplicabilityResolution {
    enum class Reason { hidden, notResultPrompt, noLabelTargeting, matchingLabelPolicy, allLabelsPolicy, noMatchingLabelPolicy };
    friend constexpr auto enumTable(Reason) {
        using enum Reason;
        return enumCaseNames<Reason>({
            {hidden, "hidden"},
            {notResultPrompt, "notResultPrompt"},
            {noLabelTargeting, "noLabelTargeting"},
            {matchingLabelPolicy, "matchingLabelPolicy"},
            {allLabelsPolicy, "allLabelsPolicy"},
            {noMatchingLabelPolicy, "noMatchingLabelPolicy"},
        });
    }

    bool isAvailable = false;
    bool isAutoRun = false;
    Reason reason = Reason::hidden;

    bool operator==(const PromptLabelApplicabilityResolution&) const = default;
};

class PromptLabelApplicabilityResolver {
public:
    PromptLabelApplicabilityResolver() = delete;

    // `policies` are the prompt's rules (rules of other prompts are ignored).
    [[nodiscard]] static PromptLabelApplicabilityResolution resolve(const Prompt& prompt,
                                                                    TranscriptionSourceType sourceType,
                                                                    const std::set<UUID>& transcriptionLabelIDs,
                                                                    const std::vector<PromptLabelPolicy>& policies);
};

}  // namespace tolvane
