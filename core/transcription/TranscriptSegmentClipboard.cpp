#include "core/transcription/TranscriptSegmentClipboard.hpp"

#include "platform/text/Text.hpp"

namespace tolvane {

std::string TranscriptSegmentClipboard::text(std::string_view timestampLabel, std::string_view body,
                                             bool includeTimestamp) {
    auto trimmedBody = platform::trimmed(body);
    if (!includeTimestamp) return trimmedBody;
    const auto label = platform::trimmed(timestampLabel);
    if (label.empty()) return trimmedBody;
    if (trimmedBody.empty()) return "[" + label + "]";
    return "[" + label + "] " + trimmedBody;
}

}  // namespace tolvane
