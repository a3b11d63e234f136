#include "tests/core/media/MediaTestSupport.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/process/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tolvane::testing {

namespace fs = std::filesystem;

fs::path writeScript(const fs::path& path, const std::string& body) {
    {
        std::ofstream out(path, std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
}

void makeTone(const fs::path& output, int frequency) {
    makeMedia({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=1", "-c:a",
               "pcm_s16le", "-y", output.string()});
}

void makeTwoTrackVideo(const fs::path& output) {
    makeMedia({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1", "-map", "0:v",
               "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-metadata:s:a:0", "language=eng",
               "-metadata:s:a:1", "language=ger", "-disposition:a:0", "default", "-disposition:a:1", "0", "-f",
               "matroska", "-y", output.string()});
}

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int zeroCrossings(const fs::path& audioFile) {
    auto file = platform::AudioFile::openForReading(audioFile);
    auto buffer = platform::PcmBuffer::make(file->processingFormat(), static_cast<std::uint32_t>(file->length()));
    file->read(*buffer);
    const float* samples = buffer->floatChannelData(0);
    int crossings = 0;
    for (std::uint32_t i = 1; i < buffer->frameLength(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    return crossings;
}

}  // namespace tolvane::testing
