#pragma once
// How a meeting's recorded sources line up on the meeting's timeline. Host
// times are ticks of the monotonic host clock delivered with captured
// buffers.

#include <cstdint>
#include <optional>

namespace tolvane {

struct MeetingSourceAlignment {
    struct Track {
        // Host time of the first and the last captured buffer of the source.
        std::optional<std::uint64_t> firstHostTime;
        std::optional<std::uint64_t> lastHostTime;
        // Milliseconds from the meeting origin to the track's first sample;
        // never negative in what the recorder writes.
        std::int64_t startOffsetMs = 0;
        // Frames written to the source's track file.
        std::int64_t writtenFrameCount = 0;
        // Length on the shared timeline in frames, inserted silence included.
        std::optional<std::int64_t> timelineFrameCount;
        double sampleRate = 0;

        bool operator==(const Track&) const = default;
    };

    // The host time taken as the meeting's origin.
    std::optional<std::uint64_t> meetingOriginHostTime;
    // A present track means the recording produced that source's file.
    std::optional<Track> microphone;
    std::optional<Track> system;

    bool operator==(const MeetingSourceAlignment&) const = default;
};

}  // namespace tolvane
