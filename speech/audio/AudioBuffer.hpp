#pragma once
// The storage of the package's chunk ring buffer. The package declares it for
// streaming front ends to build on; it has no operations of its own yet.

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/Date.hpp"
#include "speech/core/AppLogger.hpp"

namespace sonarith {

class AudioBuffer {
public:
    struct ChunkInfo {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        tolvane::Date timestamp;
        bool operator==(const ChunkInfo&) const = default;
    };

    explicit AudioBuffer(std::int64_t capacity)
        : logger_("AudioBuffer"), buffer_(std::size_t(capacity > 0 ? capacity : 0), 0.0f), capacity_(capacity) {}

private:
    std::mutex lock_;
    AppLogger logger_;
    std::vector<float> buffer_;
    std::int64_t capacity_ = 0;
    std::int64_t writePosition_ = 0;
    std::int64_t readPosition_ = 0;
    std::int64_t count_ = 0;
    std::vector<ChunkInfo> processedChunks_;
};

}  // namespace sonarith
