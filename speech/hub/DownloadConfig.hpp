#pragma once
// The tuning of one model download. Progress values are in DownloadProgress.hpp.

#include <cstdint>

namespace sonarith {

// Fixed at construction; the speech engines pass `defaultConfig()` unchanged.
struct DownloadConfig {
    // Idle limit of every file request of a repository download, in seconds.
    double timeout;
    // Fewest bytes a transfer must add within one stall window; below 1 the
    // stall watchdog is off.
    std::int64_t minStallBytes;
    // Length of one stall window in seconds; 0 or less switches the watchdog off.
    double stallWindow;
    // Most files of one sub-folder download in transfer at once; below 1 counts as 1.
    int maxConcurrentFiles;

    DownloadConfig(double timeout, std::int64_t minStallBytes, double stallWindow, int maxConcurrentFiles)
        : timeout(timeout), minStallBytes(minStallBytes), stallWindow(stallWindow),
          maxConcurrentFiles(maxConcurrentFiles) {}

    // 1800 s, 1 MiB, 120 s, 4 files.
    [[nodiscard]] static DownloadConfig defaultConfig() { return DownloadConfig(1800, 1'048'576, 120, 4); }

    bool operator==(const DownloadConfig&) const = default;
};

}  // namespace sonarith
