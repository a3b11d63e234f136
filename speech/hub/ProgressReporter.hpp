#pragma once
// Turns byte counts of model-file transfers into `DownloadProgress` values.
//
// `ProgressReporter` serves transfers made one after another;
// `ConcurrentProgress` is shared by the concurrent transfers of one
// repository and never reports a smaller fraction than before.

#include "speech/hub/DownloadProgress.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace sonarith {

// Called with the bytes received for one file and its expected size (the
// second is not read). Safe to call from any thread.
using ByteProgressCallback = std::function<void(std::int64_t bytesWritten, std::int64_t expectedBytes)>;

struct ProgressReporter {
    DownloadProgressHandler handler;
    // The share of the overall fraction the download phase covers; the rest
    // is left for later phases such as compiling.
    double downloadPhaseWeight = 1.0;

    // Reports weight × min((baseBytes + received) / totalBytes, 1) with phase
    // downloading(fileIndex, totalFiles); weight × 1 when totalFiles < 1;
    // nothing when totalBytes < 1. Empty when there is no handler.
    [[nodiscard]] ByteProgressCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                         int fileIndex, int totalFiles) const;
};

class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);
    ConcurrentProgress(const ConcurrentProgress&) = delete;
    ConcurrentProgress& operator=(const ConcurrentProgress&) = delete;

    [[nodiscard]] const ProgressReporter& reporter() const { return reporter_; }
    [[nodiscard]] std::int64_t totalBytes() const { return totalBytes_; }
    [[nodiscard]] int totalFiles() const { return totalFiles_; }

    // The callback of one file's transfer; empty when the reporter has no
    // handler. Does nothing when the total is below 1 byte. The callback
    // refers to this object, which must outlive it.
    [[nodiscard]] ByteProgressCallback liveBytesCallback(int fileIndex);

    // Records a finished file of `bytes` bytes.
    void completeFile(int fileIndex, std::int64_t bytes);

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0;
    };

    // Reports the overall fraction; the caller holds the lock, and so does
    // the handler while it runs: it must not call back into this object.
    void emitLocked(Counters& counters, int phaseFiles);

    std::mutex state_;
    Counters counters_;
    const ProgressReporter reporter_;
    const std::int64_t totalBytes_;
    const int totalFiles_;
};

}  // namespace sonarith
