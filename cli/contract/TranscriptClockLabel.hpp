#pragma once
// The clock label of a transcript line, shared by the lines of `transcript`
// and the hits of `search`.

#include <cstdint>
#include <string>

namespace tolvane {

// "hh:mm:ss" of a line's start (hours not wrapped, a negative start as zero),
// the label of transcript lines and search hits.
[[nodiscard]] std::string transcriptClockLabel(std::int64_t startMs);

}  // namespace tolvane
