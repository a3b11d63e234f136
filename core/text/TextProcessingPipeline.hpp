#pragma once
// The one deterministic clean-up of recognised text, before it is stored,
// shown or inserted. In order:
//   1. hesitation fillers ("uh", "umm", "uhh", and "um" when asked) go, with
//      the commas and periods they leave behind;
//   2. the custom words apply (core/text/CustomWordReplacer.hpp);
//   3. an enabled action snippet's trigger at the very end of the text is cut
//      off and its key becomes `postPasteAction` (the longest trigger first);
//   4. enabled text snippets expand, the longest trigger first; an expansion
//      is inserted literally and later, shorter triggers also see it;
//   5. spoken punctuation becomes marks, when enabled
//      (core/text/SpokenPunctuation.hpp);
//   6. runs of spaces shrink, spaces around line breaks and before
//      . ! ? , ; : go, the text is trimmed, and the insertion style applies:
//      `sentence` upper-cases a lower-case first character and never adds a
//      final mark; `inline` drops final . ! ? and lower-cases a leading
//      capital, except where the text begins with a custom word or an
//      expanded snippet, or the first word looks capitalised on purpose
//      ("I", "I'm", "NASA", "McDonald").
// Triggers and words match whole words without regard to case, and go into
// patterns escaped. Disabled entries, and words and triggers that are blank
// after trimming, take no part anywhere.
//
// Text in, text out: no state, no storage, no failure; safe on any thread.
// Callers that keep use counts hand `expandedSnippetIDs` to
// `TextSnippetRepository::incrementUseCount`.

#include "base/UUID.hpp"
#include "core/foundation/PreferenceValueTypes.hpp"
#include "core/text/CustomWord.hpp"
#include "core/text/KeyAction.hpp"
#include "core/text/TextSnippet.hpp"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

struct TextProcessingResult {
    std::string text;
    // Every text snippet that expanded, and the action snippet whose trigger was cut off.
    std::set<UUID> expandedSnippetIDs;
    // The key to press after inserting the text.
    std::optional<KeyAction> postPasteAction;
    bool operator==(const TextProcessingResult&) const = default;
};

// What one clean-up works on; the lists are used in the order given, enabled
// or not (the pipeline filters), text and action snippets mixed.
struct TextProcessingRequest {
    std::string_view text;
    std::span<const CustomWord> customWords;
    std::span<const TextSnippet> snippets;
    DictationInsertionStyle insertionStyle = DictationInsertionStyle::sentence;
    bool spokenPunctuationEnabled = false;
    bool removeUmFiller = true;
};

class TextProcessingPipeline {
public:
    [[nodiscard]] TextProcessingResult process(const TextProcessingRequest& request) const;

    // Step 3 alone, over the enabled action snippets among `actionSnippets`:
    // the trimmed text without the trigger and the snippet whose trigger
    // ended it, or the text unchanged and none. The trigger must stand at the
    // start or after white space, its spaces match any white space, and only
    // punctuation and white space may follow it.
    [[nodiscard]] static std::pair<std::string, std::optional<TextSnippet>> extractTrailingAction(
        std::string_view text, std::span<const TextSnippet> actionSnippets);
};

}  // namespace tolvane
