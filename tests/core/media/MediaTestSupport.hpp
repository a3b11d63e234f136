#pragma once
// Fixtures for the media tests: executable stand-ins for FFmpeg and real
// media files made by the system's ffmpeg.

#include "tests/support/MediaTool.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::testing {

// Writes an executable /bin/sh script with `body` and returns its path.
std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body);

// A one-second sine tone of `frequency` Hz as a 16-bit WAV file.
void makeTone(const std::filesystem::path& output, int frequency);

// A one-second file with a video stream (0) and two audio streams: 440 Hz
// marked "eng" and default (1), 880 Hz marked "ger" (2).
void makeTwoTrackVideo(const std::filesystem::path& output);

// The names in a folder; empty when it does not exist.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

// Sign changes of the mono samples of an audio file: about twice its pitch per second.
int zeroCrossings(const std::filesystem::path& audioFile);

}  // namespace tolvane::testing
