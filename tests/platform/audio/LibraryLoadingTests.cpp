// FFmpeg and libsoxr are loaded when audio is first read, written or
// resampled. A program that cannot load them fails there with the loader's
// message, every time it tries, and nothing else breaks: this test runs its
// own program again with a library path whose libavformat and libsoxr are not
// libraries, and the child reports what each use gave.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/version.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "base/Error.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileWriter.hpp"
#include "platform/audio/ImageDecoder.hpp"
#include "platform/audio/MediaMetadataReader.hpp"
#include "platform/audio/PcmConverter.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "platform/loader/SharedLibrary.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"

using namespace platform;

namespace {

namespace fs = std::filesystem;

constexpr const char* childVariable = "TOLVANE_AUDIO_LIBRARY_LOADING_CHILD";

const std::string avformatName = "libavformat.so." TOLVANE_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

template <class Body>
std::string outcome(Body body) {
    try {
        body();
        return "ok";
    } catch (const tolvane::Error& error) {
        return error.description();
    }
}

// Runs in the child: each use twice, one line each.
void reportEachUse(const fs::path& folder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::cout << "read: " << outcome([&] { (void)AudioFile::openForReading(folder / "missing.wav"); }) << "\n";
        std::cout << "write: " << outcome([&] { (void)AudioFileWriter::create(folder / "out.wav", {}); }) << "\n";
        std::cout << "metadata: " << outcome([&] { (void)MediaMetadataReader::read(folder / "missing.wav"); }) << "\n";
        std::cout << "picture: " << outcome([&] { (void)ImageDecoder::thumbnail(folder / "missing.png", 64); }) << "\n";
        auto converter = PcmConverter::make(*AudioFormat::standard(48000, 1), *AudioFormat::standard(16000, 1));
        auto input = PcmBuffer::make(converter->inputFormat(), 480);
        input->setFrameLength(480);
        auto output = PcmBuffer::make(converter->outputFormat(), 160);
        const auto result = converter->convert(*output, [&](std::uint32_t, ConverterInputStatus& status) {
            status = ConverterInputStatus::haveData;
            return &*input;
        });
        std::cout << "resample: " << result.errorDescription.value_or("ok") << "\n";
    }
}

// Runs this test in a child whose library path holds a non-library file
// under `fakeName`; returns the child's report lines.
std::vector<std::string> usesWithUnloadable(const std::string& fakeName) {
    tolvane::testing::TempState state;
    const fs::path libraries = state.root() / "libraries";
    fs::create_directories(libraries);
    std::ofstream(libraries / fakeName) << "not a library";

    ProcessConfiguration child;
    child.executable = fs::read_symlink("/proc/self/exe");
    child.arguments = {"--gtest_filter=AudioLibraryLoadingTest.*"};
    child.environmentOverrides = {{"LD_LIBRARY_PATH", libraries.string()}, {childVariable, state.root().string()}};
    child.standardOutput = ProcessOutput::capture();
    child.standardError = ProcessOutput::capture();
    RunOptions options;
    options.timeLimit = std::chrono::seconds(120);
    const auto result = runProcess(child, options);
    EXPECT_TRUE(result.succeeded()) << result.standardOutput << result.standardError;
    std::vector<std::string> reported;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        for (const char* use : {"read: ", "write: ", "metadata: ", "picture: ", "resample: "}) {
            if (line.starts_with(use)) reported.push_back(line);
        }
    }
    return reported;
}

}  // namespace

TEST(AudioLibraryLoadingTest, AnUnloadableLibraryFailsEachUseWithTheLoadersMessage) {
    if (const char* folder = std::getenv(childVariable)) {
        reportEachUse(folder);
        return;
    }
    // Each line names the library and the file the loader rejected; the
    // loader's own words ("file too short" and the like) follow.
    const auto rejected = [](const std::string& use, const std::string& name) {
        return use + "Could not load " + name + ": ";
    };
    const auto ffmpeg = usesWithUnloadable(avformatName);
    ASSERT_EQ(ffmpeg.size(), 10U);
    for (std::size_t i = 0; i < ffmpeg.size(); ++i) {
        const std::string use = ffmpeg[i].substr(0, ffmpeg[i].find(": ") + 2);
        if (use == "resample: ") {
            EXPECT_EQ(ffmpeg[i], "resample: ok");
        } else {
            EXPECT_TRUE(ffmpeg[i].starts_with(rejected(use, avformatName))) << ffmpeg[i];
            EXPECT_NE(ffmpeg[i].find("/libraries/" + avformatName + ": "), std::string::npos) << ffmpeg[i];
        }
    }
    const auto soxr = usesWithUnloadable("libsoxr.so.0");
    ASSERT_EQ(soxr.size(), 10U);
    EXPECT_TRUE(soxr[4].starts_with(rejected("resample: ", "libsoxr.so.0"))) << soxr[4];
    EXPECT_EQ(soxr[4], soxr[9]);
}
