#pragma once
// Expands a list of files and folders into the media files to transcribe:
// folders are walked recursively (hidden entries skipped, hidden folders not
// entered), only supported media extensions are kept, duplicates are dropped,
// the number of files is capped, and the result is sorted by file name in
// the file-browser order (case-insensitive, digit runs by value: track9
// before track10).
//
//     auto result = AudioFileEnumerator::expand({folder}, AudioFileEnumerator::defaultMaxFiles,
//                                               [&] { return stopToken.stop_requested(); });
//     if (result.truncated()) warn(result.droppedCount);

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace tolvane {

class AudioFileEnumerator {
public:
    static constexpr std::size_t defaultMaxFiles = 200;

    struct Result {
        // Absolute, lexically normalised and sorted.
        std::vector<std::filesystem::path> files;
        // Collected files cut off by the cap (those that sort last).
        std::size_t droppedCount = 0;
        // A folder walk stopped because the running total exceeded the cap.
        bool stoppedEarly = false;

        [[nodiscard]] bool truncated() const { return droppedCount > 0; }
        bool operator==(const Result&) const = default;
    };

    // `urls` in the user's order, each a file or a folder; missing inputs,
    // unreadable folders and unsupported files are skipped silently. The cap
    // counts over all inputs: a folder walk stops right after the running
    // total exceeds `maxFiles`, and no later input is examined; files named
    // directly are not subject to the hidden-entry rule. `shouldCancel` is
    // asked before every input, every folder entry and once before sorting;
    // a yes gives the empty result.
    [[nodiscard]] static Result expand(const std::vector<std::filesystem::path>& urls,
                                       std::size_t maxFiles = defaultMaxFiles,
                                       const std::function<bool()>& shouldCancel = {});
};

}  // namespace tolvane
