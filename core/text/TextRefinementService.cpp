#include "core/text/TextRefinementService.hpp"

namespace tolvane {

TextRefinementResult TextRefinementService::refine(DictationProcessingMode mode,
                                                   const TextProcessingRequest& request) const {
    if (mode == DictationProcessingMode::clean) {
        auto processed = TextProcessingPipeline().process(request);
        return {std::move(processed.text), std::move(processed.expandedSnippetIDs), TextRefinementPath::deterministic,
                processed.postPasteAction};
    }
    std::vector<TextSnippet> actionSnippets;
    for (const auto& snippet : request.snippets) {
        if (snippet.action && snippet.isEnabled) actionSnippets.push_back(snippet);
    }
    if (actionSnippets.empty()) return {};
    auto [shortened, snippet] = TextProcessingPipeline::extractTrailingAction(request.text, actionSnippets);
    if (!snippet) return {};
    return {std::move(shortened), {snippet->id}, TextRefinementPath::raw, snippet->action};
}

}  // namespace tolvane
