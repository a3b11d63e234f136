#include "tests/support/BadMediaFiles.hpp"

#include "tests/support/MediaTool.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace tolvane::testing {

namespace fs = std::filesystem;

std::vector<BadMediaFile> makeBadMediaFiles(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<BadMediaFile> files;
    const auto add = [&](std::string name) -> const fs::path& {
        files.push_back({name, folder / name});
        return files.back().path;
    };

    for (const char* name : {"empty.wav", "empty.mp3", "empty.mp4"}) std::ofstream(add(name), std::ios::binary).flush();

    // The head of a good recording: a WAV cut inside its header, an MP3 inside
    // its first frame, an MP4 before its index (without "+faststart" the
    // index, moov, is written last). A WAV cut inside its samples is no
    // failure: the samples that are there are transcribed.
    const auto writeHead = [&](const std::vector<std::string>& encoding, const char* name, std::size_t bytes) {
        const fs::path whole = folder / "whole.tmp";
        std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
        arguments.insert(arguments.end(), encoding.begin(), encoding.end());
        arguments.insert(arguments.end(), {"-y", whole.string()});
        makeMedia(arguments);
        std::ifstream in(whole, std::ios::binary);
        std::string head(bytes, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(add(name), std::ios::binary).write(head.data(), in.gcount());
        in.close();
        fs::remove(whole);
    };
    writeHead({"-c:a", "pcm_s16le", "-f", "wav"}, "truncated.wav", 30);
    writeHead({"-c:a", "libmp3lame", "-f", "mp3"}, "truncated.mp3", 300);
    writeHead({"-c:a", "aac", "-f", "mp4"}, "truncated.mp4", 3000);

    std::mt19937 generator(84);
    std::string noise(4000, '\0');
    for (char& byte : noise) byte = static_cast<char>(generator() & 0xff);
    for (const char* name : {"random.wav", "random.mp3", "random.mp4"}) {
        std::ofstream(add(name), std::ios::binary) << noise;
    }

    makeMedia({"-f", "lavfi", "-i", "color=c=black:s=64x64:d=1", "-an", "-c:v", "mpeg4", "-f", "mp4", "-y",
               add("no-audio.mp4").string()});

    const fs::path& unreadable = add("unreadable.wav");
    makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "pcm_s16le", "-y", unreadable.string()});
    fs::permissions(unreadable, fs::perms::none);
    return files;
}

std::vector<std::string> withoutReadOverride(const fs::path& program, std::vector<std::string> arguments) {
    if (::geteuid() != 0) {
        arguments.insert(arguments.begin(), program.string());
        return arguments;
    }
    std::vector<std::string> line{"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--",
                                  program.string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

fs::path badInputGoldenPath(const std::string& name) {
    const char* source = std::getenv("TOLVANE_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("TOLVANE_SOURCE_DIR is not set");
    return fs::path(source) / "tests/cli/goldens/bad-inputs" / (name + ".txt");
}

std::string readBadInputGolden(const std::string& name) {
    std::ifstream golden(badInputGoldenPath(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(golden), std::istreambuf_iterator<char>()};
}

std::string withoutFFmpegAddresses(const std::string& text) {
    std::string result;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(" @ 0x", from);
        if (at == std::string::npos) break;
        std::size_t end = at + 5;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        result += text.substr(from, at - from) + " @ 0x\u2026";
        from = end;
    }
    return result + text.substr(from);
}

}  // namespace tolvane::testing
