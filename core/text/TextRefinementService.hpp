#pragma once
// Chooses the text processing of a dictation by its processing mode: `clean`
// runs the whole clean-up (core/text/TextProcessingPipeline.hpp); `raw` keeps
// the recognised text as it is and only looks for an enabled action
// snippet's trigger at its very end, which it cuts off for a key press.
// Stateless; safe on any thread.

#include "base/EnumTable.hpp"
#include "core/foundation/PreferenceValueTypes.hpp"
#include "core/text/TextProcessingPipeline.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolvane {

enum class TextRefinementPath { raw, deterministic };
constexpr auto enumTable(TextRefinementPath) {
    using enum TextRefinementPath;
    return enumRawValues<TextRefinementPath>({{raw, "raw"}, {deterministic, "deterministic"}});
}

struct TextRefinementResult {
    // Absent when the raw path changed nothing: the raw text stands.
    std::optional<std::string> text;
    std::set<UUID> expandedSnippetIDs;
    TextRefinementPath path = TextRefinementPath::raw;
    std::optional<KeyAction> postPasteAction;
    bool operator==(const TextRefinementResult&) const = default;
};

class TextRefinementService {
public:
    // `request.text` is the raw recognised text.
    [[nodiscard]] TextRefinementResult refine(DictationProcessingMode mode, const TextProcessingRequest& request) const;
};

}  // namespace tolvane
