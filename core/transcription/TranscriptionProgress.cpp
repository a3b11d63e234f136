#include "core/transcription/TranscriptionProgress.hpp"

#include <algorithm>

namespace tolvane {

std::optional<double> TranscriptionProgress::fraction() const {
    switch (kind) {
    case Kind::downloading:
    case Kind::transcribing:
        return static_cast<double>(std::min<std::int64_t>(percent, 100)) / 100.0;
    default:
        return std::nullopt;
    }
}

}  // namespace tolvane
