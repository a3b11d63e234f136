#pragma once
// Appending frames of one PCM buffer to another, as the audio loader gathers
// converted blocks.

#include <cstdint>

#include "platform/audio/AudioFormat.hpp"

namespace lyrebox {

// Appends `frameCount` frames of `source`, from frame `startingFrame`, after
// the frames `destination` holds, and returns whether it appended. False,
// with a log line and nothing changed, when the formats differ ("Format
// mismatch", debug), the source holds fewer frames ("Insufficient audio in
// buffer", error) or a buffer is not float32 ("Failed to access float channel
// data", error). When the destination lacks room, only what fits is appended
// ("Insufficient space in buffer, reducing frame count to fit", debug). Every
// channel is copied.
bool appendContents(platform::PcmBuffer& destination, const platform::PcmBuffer& source, std::int64_t startingFrame,
                    std::uint32_t frameCount);

}  // namespace lyrebox
