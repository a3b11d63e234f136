#include "core/media/AudioFileConverter.hpp"

#include "core/capture/AudioProcessorError.hpp"
#include "core/foundation/AppPaths.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/BadMediaFiles.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/WavWriter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::AudioFileConverter;
using tolvane::AudioProcessorError;
using tolvane::MeetingSourceAlignment;
using Clock = std::chrono::steady_clock;

// The error a call throws, or a test failure when it throws none.
template <typename Call>
AudioProcessorError failureOf(Call call) {
    try {
        call();
    } catch (const AudioProcessorError& error) {
        return error;
    }
    ADD_FAILURE() << "expected an AudioProcessorError";
    return AudioProcessorError::conversionFailed("(none)");
}

TEST(AudioFileConverterArgumentsTest, ConversionCommandLine) {
    const auto plain = AudioFileConverter::ffmpegArguments("/in/a.mkv", "/tmp/o.wav", std::nullopt);
    EXPECT_EQ(plain, (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/in/a.mkv",
                                               "-ar", "16000", "-ac", "1", "-f", "wav", "-acodec", "pcm_f32le", "-y",
                                               "/tmp/o.wav"}));

    const auto track = AudioFileConverter::ffmpegArguments("/in/a.mkv", "/tmp/o.wav", 2);
    ASSERT_EQ(track.size(), 18u);
    EXPECT_EQ(track[5], "/in/a.mkv");
    EXPECT_EQ(track[6], "-map");
    EXPECT_EQ(track[7], "0:a:2");
    EXPECT_EQ(track.back(), "/tmp/o.wav");
    EXPECT_EQ(AudioFileConverter::ffmpegArguments("/a.mp3", "/o.wav", 0)[7], "0:a:0");
}

TEST(AudioFileConverterArgumentsTest, MixCommandLines) {
    MeetingSourceAlignment alignment;
    alignment.microphone = MeetingSourceAlignment::Track{};
    alignment.microphone->startOffsetMs = 250;
    alignment.system = MeetingSourceAlignment::Track{};
    alignment.system->startOffsetMs = -40;

    EXPECT_EQ(AudioFileConverter::ffmpegMixArguments({"/m.m4a", "/s.m4a"}, "/out.m4a", std::nullopt),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/m.m4a", "-i",
                                        "/s.m4a", "-filter_complex",
                                        "[0:a]pan=stereo|c0=c0|c1=0*c0,adelay=0|0[a0];"
                                        "[1:a]pan=stereo|c0=0*c0|c1=c0,adelay=0|0[a1];"
                                        "[a0][a1]amix=inputs=2:duration=longest:normalize=0[a]",
                                        "-map", "[a]", "-ar", "48000", "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-y",
                                        "/out.m4a"}));
    EXPECT_EQ(AudioFileConverter::ffmpegMixArguments({"/m.m4a", "/s.m4a"}, "/out.m4a", alignment)[9],
              AudioFileConverter::dualSourceMixFilter(250, 0));

    // A missing track counts as no delay.
    alignment.microphone.reset();
    alignment.system->startOffsetMs = 1200;
    EXPECT_EQ(AudioFileConverter::ffmpegMixArguments({"/m.m4a", "/s.m4a"}, "/out.m4a", alignment)[9],
              AudioFileConverter::dualSourceMixFilter(0, 1200));

    EXPECT_EQ(AudioFileConverter::ffmpegMixArguments({"/a", "/b", "/c"}, "/out.m4a", alignment),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/a", "-i", "/b", "-i",
                                        "/c", "-filter_complex",
                                        "[0:a][1:a][2:a]amix=inputs=3:duration=longest:normalize=1", "-ar", "16000",
                                        "-ac", "1", "-c:a", "aac", "-b:a", "64k", "-y", "/out.m4a"}));
    EXPECT_EQ(AudioFileConverter::ffmpegMixArguments({"/a"}, "/out.m4a", std::nullopt),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/a", "-map", "0:a:0",
                                        "-vn", "-ar", "16000", "-ac", "1", "-c:a", "aac", "-b:a", "64k", "-y",
                                        "/out.m4a"}));
}

TEST(AudioFileConverterArgumentsTest, ErrorTails) {
    const std::string exactly480(480, 'e');
    const std::string accents = [] {
        std::string text;
        for (int i = 0; i < 481; ++i) text += "e\u0301";  // one character of two code points
        return text;
    }();
    std::string lastAccents;
    for (int i = 0; i < 3; ++i) lastAccents += "e\u0301";
    const struct {
        std::string text;
        std::ptrdiff_t limit;
        std::string expected;
    } cases[] = {
        {"\n \n\t\n", 480, "Unknown error"},
        {"", 480, "Unknown error"},
        {"ffmpeg failed", 0, "Unknown error"},
        {"\n  " + exactly480 + "\n", 480, exactly480},
        {"abcdef", 3, "...def"},
        {accents, 3, "..." + lastAccents},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioFileConverter::tailForError(c.text, c.limit), c.expected);
}

TEST(AudioFileConverterArgumentsTest, SupportedExtensions) {
    EXPECT_EQ(AudioFileConverter::supportedExtensions().size(), 11u);
    for (const char* extension : {"mp3", "WAV", "m4a", "flac", "ogg", "opus", "mp4", "MoV", "mkv", "webm", "avi"}) {
        EXPECT_TRUE(AudioFileConverter::isSupported(extension)) << extension;
    }
    for (const char* extension : {"txt", "", ".mp3", "aac", "pdf"}) {
        EXPECT_FALSE(AudioFileConverter::isSupported(extension)) << extension;
    }
}

class AudioFileConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.setEnv("TOLVANE_FFMPEG_PATH", std::nullopt);
        scratch = tolvane::AppPaths::tempDir();
    }

    // Points TOLVANE_FFMPEG_PATH at a script standing in for FFmpeg.
    fs::path useStubFFmpeg(const std::string& body) {
        const fs::path stub = tolvane::testing::writeScript(state.root() / "stub-ffmpeg", body);
        state.setEnv("TOLVANE_FFMPEG_PATH", stub.string());
        return stub;
    }

    tolvane::testing::TempState state;
    fs::path scratch;
    AudioFileConverter converter;
};

TEST_F(AudioFileConverterTest, ConvertsToSpeechReadyAudio) {
    const fs::path video = state.root() / "X.MKV";
    ASSERT_NO_FATAL_FAILURE(tolvane::testing::makeTwoTrackVideo(video));

    const fs::path wav = converter.convert(video, {});
    EXPECT_EQ(wav.parent_path(), scratch);
    EXPECT_EQ(wav.extension(), ".wav");
    auto file = platform::AudioFile::openForReading(wav);
    EXPECT_EQ(file->fileFormat().commonFormat, platform::AudioCommonFormat::pcmFormatFloat32);
    EXPECT_EQ(file->fileFormat().sampleRate, 16000);
    EXPECT_EQ(file->fileFormat().channelCount, 1u);
    EXPECT_NEAR(file->length(), 16000, 400);
    // Only the returned file is left behind.
    EXPECT_EQ(tolvane::testing::folderEntries(scratch), std::vector<std::string>{wav.filename().string()});
    // The first audio stream is the 440 Hz tone; track 1 picks the 880 Hz one.
    EXPECT_NEAR(tolvane::testing::zeroCrossings(wav), 880, 40);
    fs::remove(wav);

    const fs::path second = converter.convert(video, 1, {});
    EXPECT_NEAR(tolvane::testing::zeroCrossings(second), 1760, 40);
}

TEST_F(AudioFileConverterTest, UnsupportedExtensionsCreateNothing) {
    const struct {
        const char* name;
        const char* payload;
    } cases[] = {{"notes.txt", "txt"}, {"NOTES.TXT", "txt"}, {"recording", ""}};
    for (const auto& c : cases) {
        const AudioProcessorError error = failureOf([&] { converter.convert(state.root() / c.name, {}); });
        EXPECT_EQ(error.kind(), AudioProcessorError::Kind::unsupportedFormat) << c.name;
        EXPECT_EQ(error.message(), c.payload) << c.name;
    }
    EXPECT_EQ(failureOf([&] { converter.convert("notes.txt", {}); }).description(), "Unsupported audio format: txt");
    EXPECT_FALSE(fs::exists(scratch));
}

TEST_F(AudioFileConverterTest, NegativeTrackFailsBeforeFFmpegStarts) {
    const fs::path started = state.root() / "started";
    useStubFFmpeg(": > '" + started.string() + "'");
    const AudioProcessorError error = failureOf([&] { converter.convert(state.root() / "a.mp3", -1, {}); });
    EXPECT_EQ(error.description(), "Audio conversion failed: Audio-track number must be positive.");
    EXPECT_FALSE(fs::exists(started));
    EXPECT_TRUE(fs::is_directory(scratch));
    EXPECT_EQ(tolvane::testing::folderEntries(scratch), std::vector<std::string>{});
}

TEST_F(AudioFileConverterTest, FailureReportsTheEndOfFFmpegsErrorOutput) {
    std::string output;
    for (int i = 0; i < 100; ++i) output += "line " + std::to_string(1000 + i) + "\n";  // 1,000 characters
    ASSERT_EQ(output.size(), 1000u);
    std::ofstream(state.root() / "stderr.txt") << output << "\n\n";
    useStubFFmpeg("cat '" + (state.root() / "stderr.txt").string() + "' >&2\nexit 1");

    const std::string trimmed = output.substr(0, output.size() - 1);
    const AudioProcessorError error = failureOf([&] { converter.convert(state.root() / "a.mp3", {}); });
    EXPECT_EQ(error.description(), "Audio conversion failed: ..." + trimmed.substr(trimmed.size() - 480));
    EXPECT_EQ(tolvane::testing::folderEntries(scratch), std::vector<std::string>{});

    useStubFFmpeg("printf '\\n   \\n\\t\\n' >&2\nexit 1");
    EXPECT_EQ(failureOf([&] { converter.convert(state.root() / "a.mp3", {}); }).description(),
              "Audio conversion failed: Unknown error");
}

// FFmpeg runs without its banner and reports errors only: a file it cannot
// convert fails with the reason FFmpeg gave, and nothing else (the message
// that ends the program's golden for the file, tests/cli/goldens/bad-inputs).
TEST_F(AudioFileConverterTest, BadInputsFailWithFFmpegsReason) {
    const fs::path folder = state.root() / "bad";
    const auto files = tolvane::testing::makeBadMediaFiles(folder);
    // The superuser reads any file; FFmpeg then runs without that power.
    std::string script = "exec";
    for (const auto& part : tolvane::testing::withoutReadOverride(tolvane::testing::systemFFmpeg(), {})) {
        script += " '" + part + "'";
    }
    useStubFFmpeg(script + " \"$@\"");

    for (const auto& file : files) {
        std::string message = tolvane::testing::withoutFFmpegAddresses(
            failureOf([&] { converter.convert(file.path, {}); }).description());
        for (std::size_t at; (at = message.find(folder.string())) != std::string::npos;) {
            message.replace(at, folder.string().size(), "<dir>");
        }
        // What the program prints for the file ends with this message.
        const std::string golden = tolvane::testing::readBadInputGolden(file.name);
        const auto at = golden.find("Audio conversion failed: ");
        ASSERT_NE(at, std::string::npos) << "no golden for " << file.name;
        EXPECT_EQ(message + "\n", golden.substr(at)) << file.name;
    }
    EXPECT_EQ(tolvane::testing::folderEntries(scratch), std::vector<std::string>{});
}

// FFmpeg's "-progress" output is the converter's clock: a stub plays a
// scripted run of it, and each whole percent it passes is reported once.
TEST_F(AudioFileConverterTest, ALongFileReportsConversionProgressFromFFmpegsClock) {
    const fs::path lecture = state.root() / "lecture.wav";   // ten minutes
    const fs::path snippet = state.root() / "snippet.wav";   // thirty seconds
    tolvane::testing::writeWav(lecture, std::vector<float>(600 * 8000, 0.0f), 8000);
    tolvane::testing::writeWav(snippet, std::vector<float>(30 * 8000, 0.0f), 8000);
    const fs::path arguments = state.root() / "arguments.txt";
    useStubFFmpeg("printf '%s\\n' \"$@\" > '" + arguments.string() + "'\n"
                  "for last; do :; done\n"
                  "printf 'out_time_us=N/A\\nprogress=continue\\n'\n"
                  "printf 'out_time_us=90000000\\nspeed=120x\\nprogress=continue\\n'\n"
                  "printf 'out_time_us=91000000\\nprogress=continue\\n'\n"
                  "printf 'out_time_us=300500000\\nprogress=continue\\n'\n"
                  "printf 'out_time_us=630000000\\nprogress=continue\\nprogress=end\\n'\n"
                  ": > \"$last\"");
    const auto argumentLines = [&] {
        std::ifstream in(arguments);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };

    std::vector<double> reports;
    const auto record = [&](double fraction) { reports.push_back(fraction); };
    const fs::path wav = converter.convert(lecture, std::nullopt, record, {});
    EXPECT_EQ(reports, (std::vector<double>{0.15, 0.5, 1.0}));
    std::vector<std::string> expected = AudioFileConverter::ffmpegArguments(lecture.string(), wav.string(), std::nullopt);
    expected.insert(expected.begin() + 4, {"-progress", "pipe:1"});
    EXPECT_EQ(argumentLines(), expected);
    fs::remove(wav);

    // A short file, or a caller that does not listen, gets the plain command.
    reports.clear();
    const fs::path shortWav = converter.convert(snippet, std::nullopt, record, {});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(argumentLines(), AudioFileConverter::ffmpegArguments(snippet.string(), shortWav.string(), std::nullopt));
    fs::remove(shortWav);
    const fs::path unheard = converter.convert(lecture, {});
    EXPECT_EQ(argumentLines(), AudioFileConverter::ffmpegArguments(lecture.string(), unheard.string(), std::nullopt));
    fs::remove(unheard);
    EXPECT_EQ(tolvane::testing::folderEntries(scratch), std::vector<std::string>{});
}

TEST_F(AudioFileConverterTest, CancellationKillsFFmpegAndLeavesNothing) {
    const fs::path started = state.root() / "started";
    // Writes the output file, then ignores SIGTERM until killed.
    useStubFFmpeg("trap '' TERM\nfor argument; do output=$argument; done\n: > \"$output\"\n: > '" + started.string() +
                  "'\nwhile :; do sleep 0.05; done");

    std::stop_source stop;
    std::optional<std::string> outcome;
    std::jthread conversion([&] {
        try {
            converter.convert(state.root() / "a.mp3", stop.get_token());
            outcome = "finished";
        } catch (const tolvane::CancellationError&) {
            outcome = "cancelled";
        } catch (const std::exception& error) {
            outcome = error.what();
        }
    });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return fs::exists(started); }));
    ASSERT_EQ(tolvane::testing::folderEntries(scratch).size(), 2u);  // the WAV file and the log
    const auto start = Clock::now();
    stop.request_stop();
    conversion.join();
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(outcome, "cancelled");
    EXPECT_GE(elapsed, 2s);  // the stub had to be killed
    EXPECT_LT(elapsed, 9s);
    EXPECT_EQ(tolvane::testing::folderEntries(scratch), std::vector<std::string>{});
}

TEST_F(AudioFileConverterTest, DynamicLoaderFailureRetriesOnceWithTheSearchPath) {
    const fs::path tone = state.root() / "tone.wav";
    ASSERT_NO_FATAL_FAILURE(tolvane::testing::makeTone(tone, 440));
    const std::string loaderFailure =
        "echo 'ffmpeg: error while loading shared libraries: libavdevice.so.59: cannot open shared object file' >&2\n"
        "exit 127";

    useStubFFmpeg(loaderFailure);
    const fs::path wav = converter.convert(tone, {});
    EXPECT_TRUE(fs::is_regular_file(wav));

    // When the search path finds the same program, its error stands.
    fs::create_directories(state.root() / "bin");
    const fs::path onPath = tolvane::testing::writeScript(state.root() / "bin" / "ffmpeg", loaderFailure);
    state.setEnv("TOLVANE_FFMPEG_PATH", onPath.string());
    state.setEnv("PATH", (state.root() / "bin").string());
    const AudioProcessorError error = failureOf([&] { converter.convert(tone, {}); });
    EXPECT_TRUE(error.message().ends_with("cannot open shared object file")) << error.message();
}

TEST_F(AudioFileConverterTest, MissingFFmpegNamesTheWayToProvideIt) {
    if (fs::exists("/usr/local/bin/ffmpeg") || fs::exists("/opt/homebrew/bin/ffmpeg")) {
        GTEST_SKIP() << "an ffmpeg in the added folders is always found";
    }
    fs::create_directories(state.root() / "empty");
    state.setEnv("PATH", (state.root() / "empty").string());
    const AudioProcessorError error = failureOf([&] { converter.convert(state.root() / "a.mp3", {}); });
    EXPECT_EQ(error.description(),
              "Audio conversion failed: FFmpeg is unavailable for this runtime. Reinstall Tolvane, or for "
              "`scripts/run` set `TOLVANE_FFMPEG_PATH` or ensure `ffmpeg` is in PATH.");
}

TEST_F(AudioFileConverterTest, MixesMeetingSources) {
    const fs::path microphone = state.root() / "microphone.wav";
    const fs::path system = state.root() / "system.wav";
    ASSERT_NO_FATAL_FAILURE(tolvane::testing::makeTone(microphone, 440));
    ASSERT_NO_FATAL_FAILURE(tolvane::testing::makeTone(system, 880));
    const fs::path output = state.root() / "mix.m4a";
    std::ofstream(output) << "an older mix";

    MeetingSourceAlignment alignment;
    alignment.system = MeetingSourceAlignment::Track{};
    alignment.system->startOffsetMs = 500;
    converter.mixToM4A({microphone, system}, output, alignment, {});
    auto mixed = platform::AudioFile::openForReading(output);
    EXPECT_EQ(mixed->fileFormat().channelCount, 2u);
    EXPECT_EQ(mixed->fileFormat().sampleRate, 48000);
    EXPECT_EQ(tolvane::testing::folderEntries(scratch), std::vector<std::string>{});

    EXPECT_EQ(failureOf([&] { converter.mixToM4A({}, output, std::nullopt, {}); }).description(),
              "Audio conversion failed: No audio files to mix");

    // A failed mix leaves nothing at the output path.
    const AudioProcessorError error =
        failureOf([&] { converter.mixToM4A({state.root() / "missing.wav"}, output, std::nullopt, {}); });
    EXPECT_EQ(error.kind(), AudioProcessorError::Kind::conversionFailed);
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
