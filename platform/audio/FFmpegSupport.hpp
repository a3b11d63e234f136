#pragma once
// Private helpers shared by the FFmpeg-backed sources of this folder.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/FFmpegLibraries.hpp"

namespace platform::ffmpeg {

inline std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    ffmpegLibraries().av_strerror(code, text, sizeof text);
    return text;
}

// Opens a local file for demuxing: the path always means a file (never a
// protocol such as "http:" or "concat:" spelled into it), and the file may
// not make FFmpeg open anything but local files.
int openLocalInput(AVFormatContext** format, const std::string& path);
// The URL that names a local file for FFmpeg's I/O layer.
inline std::string localFileURL(const std::string& path) { return "file:" + path; }

// The PCM format of a decoded sample format (8- and 64-bit integers are
// described by the nearest type this layer has).
AudioCommonFormat commonFormatOf(AVSampleFormat format);

// Appends the frames of a decoded frame, as floats, to one array per channel.
void appendAsFloat(const AVFrame& frame, std::vector<std::vector<float>>& channels);

}  // namespace platform::ffmpeg
