#pragma once
// The text of one transcript line for the clipboard: the trimmed body,
// prefixed with "[label] " when a timestamp is wanted and the trimmed label
// is not empty ("[label]" alone for an empty body).

#include <string>
#include <string_view>

namespace tolvane {

class TranscriptSegmentClipboard {
public:
    TranscriptSegmentClipboard() = delete;

    [[nodiscard]] static std::string text(std::string_view timestampLabel, std::string_view body, bool includeTimestamp);
};

}  // namespace tolvane
