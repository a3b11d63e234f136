#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Runs ffprobe on `file` and returns what it prints about the audio stream.
std::string probe(const std::filesystem::path& file, const std::filesystem::path& output) {
    const std::string path = file.string();
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                                     "default=noprint_wrappers=1", path};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(output);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(WavWriter, FfprobeReadsBothSampleFormats) {
    tolvane::testing::TempState state;
    const auto pcm = state.root() / "tone.wav";
    const auto tone = tolvane::testing::sineTone(440, 0.5, 16000);
    ASSERT_EQ(tone.size(), 8000u);
    tolvane::testing::writeWav(pcm, tone, 16000);
    EXPECT_EQ(probe(pcm, state.root() / "pcm.txt"),
              "codec_name=pcm_s16le\nsample_rate=16000\nchannels=1\nduration_ts=8000\n");

    const auto stereo = state.root() / "silence.wav";
    const auto quiet = tolvane::testing::silence(0.25, 48000, 2);
    ASSERT_EQ(quiet.size(), 24000u);
    tolvane::testing::writeWav(stereo, quiet, 48000, 2, tolvane::testing::WavSampleFormat::float32);
    EXPECT_EQ(probe(stereo, state.root() / "float.txt"),
              "codec_name=pcm_f32le\nsample_rate=48000\nchannels=2\nduration_ts=12000\n");
}

TEST(WavWriter, PcmSamplesAreScaledAndClamped) {
    tolvane::testing::TempState state;
    const auto file = state.root() / "samples.wav";
    const std::vector<float> samples = {0.0f, 0.5f, -1.0f, 2.0f, -3.0f};
    tolvane::testing::writeWav(file, samples, 8000);
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(bytes.size(), 44u + 10u);
    const auto sample = [&](std::size_t i) {
        return static_cast<std::int16_t>(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8));
    };
    EXPECT_EQ(sample(0), 0);
    EXPECT_EQ(sample(1), 16384);
    EXPECT_EQ(sample(2), -32767);
    EXPECT_EQ(sample(3), 32767);
    EXPECT_EQ(sample(4), -32767);
    EXPECT_THROW(tolvane::testing::writeWav(file, samples, 8000, 2), std::runtime_error);
}
