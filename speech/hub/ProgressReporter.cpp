#include "speech/hub/ProgressReporter.hpp"

#include <algorithm>

namespace sonarith {

ByteProgressCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                         int fileIndex, int totalFiles) const {
    if (!handler) {
        return {};
    }
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex, totalFiles](
               std::int64_t bytesWritten, std::int64_t /*expectedBytes*/) {
        if (totalBytes < 1) {
            return;
        }
        const std::int64_t sum = baseBytes + bytesWritten;
        const double fraction =
            totalFiles < 1 ? 1.0 : std::min(static_cast<double>(sum) / static_cast<double>(totalBytes), 1.0);
        handler(DownloadProgress{weight * fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteProgressCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) {
        return {};
    }
    return [this, fileIndex](std::int64_t bytesWritten, std::int64_t /*expectedBytes*/) {
        if (totalBytes_ < 1) {
            return;
        }
        std::lock_guard guard(state_);
        counters_.inFlightBytes[fileIndex] = bytesWritten;
        emitLocked(counters_, counters_.completedFiles);
    };
}

void ConcurrentProgress::completeFile(int fileIndex, std::int64_t bytes) {
    std::lock_guard guard(state_);
    counters_.inFlightBytes.erase(fileIndex);
    counters_.completedBytes += std::max<std::int64_t>(0, bytes);
    counters_.completedFiles += 1;
    emitLocked(counters_, counters_.completedFiles);
}

void ConcurrentProgress::emitLocked(Counters& counters, int phaseFiles) {
    std::int64_t done = counters.completedBytes;
    for (const auto& [index, bytes] : counters.inFlightBytes) {
        done += bytes;
    }
    double fraction = 1.0;
    if (totalFiles_ > 0) {
        fraction = totalBytes_ > 0
                       ? std::min(static_cast<double>(done) / static_cast<double>(totalBytes_), 1.0)
                       : std::min(static_cast<double>(phaseFiles) / static_cast<double>(totalFiles_), 1.0);
    }
    const double value = std::max(counters.maxFraction, reporter_.downloadPhaseWeight * fraction);
    counters.maxFraction = value;
    if (reporter_.handler) {
        reporter_.handler(DownloadProgress{value, DownloadPhase::downloading(phaseFiles, totalFiles_)});
    }
}

}  // namespace sonarith
