#pragma once
// Media files that FFmpeg cannot convert, of the kinds users hand over by
// mistake, for the tests of the messages such a file ends with.

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::testing {

struct BadMediaFile {
    // The case and file name: "empty.wav", "empty.mp3", "empty.mp4",
    // "truncated.wav", "truncated.mp3", "truncated.mp4", "random.wav",
    // "random.mp3", "random.mp4", "no-audio.mp4", "unreadable.wav".
    std::string name;
    std::filesystem::path path;
};

// Writes every case into `folder`: empty files, real recordings cut inside
// their header, first frame or before their index, the same 4,000 bytes of
// fixed noise under three extensions, one second of video without audio, and
// a good WAV file that no one may read (mode 000). Uses the system's ffmpeg.
std::vector<BadMediaFile> makeBadMediaFiles(const std::filesystem::path& folder);

// The command line that runs `program` with `arguments` as someone who cannot
// read the unreadable case: unchanged for a user other than root; for root,
// through setpriv without the capabilities that let root read any file.
std::vector<std::string> withoutReadOverride(const std::filesystem::path& program, std::vector<std::string> arguments);

// The golden of what `tolvane-cli transcribe` prints on standard error for a
// case: tests/cli/goldens/bad-inputs/<name>.txt, with the file's folder
// written "<dir>" and FFmpeg's context addresses "0x…".
std::filesystem::path badInputGoldenPath(const std::string& name);
// The golden's text; empty when there is none.
std::string readBadInputGolden(const std::string& name);

// FFmpeg's messages name their context by address ("[mp3 @ 0x55d3c4a1e2c0]");
// the text with every such address written "0x…", so that messages compare.
std::string withoutFFmpegAddresses(const std::string& text);

}  // namespace tolvane::testing
