#pragma once
// What a model download's progress handler receives.

#include <functional>
#include <string>
#include <variant>

namespace sonarith {

// The stage a download is in.
struct DownloadPhase {
    // The set of files to fetch is being established.
    struct Listing {
        bool operator==(const Listing&) const = default;
    };
    struct Downloading {
        int completedFiles = 0;
        int totalFiles = 0;
        bool operator==(const Downloading&) const = default;
    };
    struct Compiling {
        std::string modelName;
        bool operator==(const Compiling&) const = default;
    };

    std::variant<Listing, Downloading, Compiling> value;

    static DownloadPhase listing() { return {Listing{}}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Downloading{completedFiles, totalFiles}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Compiling{std::move(modelName)}}; }

    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    // Completed share of the whole operation, 0 to 1.
    double fractionCompleted = 0;
    DownloadPhase phase;

    bool operator==(const DownloadProgress&) const = default;
};

// Progress handlers may be called from any thread.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

}  // namespace sonarith
