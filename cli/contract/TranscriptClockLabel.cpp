#include "cli/contract/TranscriptClockLabel.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace tolvane {

std::string transcriptClockLabel(std::int64_t startMs) {
    const std::int64_t ms = std::max<std::int64_t>(startMs, 0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, ms / 3'600'000,
                  (ms / 1000 % 3600) / 60, ms / 1000 % 60);
    return buffer;
}

}  // namespace tolvane
