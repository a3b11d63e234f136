#pragma once
// One speech segment of the FSMN detector, in milliseconds from the start of
// the audio (always multiples of 10).

#include <cstdint>

namespace sonarith {

struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    bool operator==(const FsmnVadSegment&) const = default;
};

}  // namespace sonarith
