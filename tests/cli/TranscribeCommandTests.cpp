// `tolvane-cli transcribe`: the program on generated frame-coded Parakeet
// models with real FFmpeg conversion and a real library database,
// its validation table, its batches and files, and the pure helpers (input
// expansion, names, renderings, engine checks) in this process.

#include "cli/commands/transcribe/TranscribeCommand.hpp"

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/cli/AppServicesRecorder.hpp"
#include "tests/cli/HelperPaths.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/OfflineDiarizerTestModels.hpp"
#include "tests/support/MediaTool.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/WavWriter.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>

#include <fstream>
#include <set>
#include <sstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using sonarith::testmodels::FrameCodedSpeech;

constexpr std::string_view sentence = "hello from the demo.";

std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// ---------------------------------------------------------------- helpers in this process

TEST(TranscribeHelpersTest, NamesOfLinksAndFiles) {
    EXPECT_EQ(TranscribeCommand::displayNameForMediaURL(" https://youtu.be/watch?v=abc#t=1 "), "https://youtu.be/watch");
    EXPECT_EQ(TranscribeCommand::displayNameForMediaURL("?x"), "");
    using K = ObservabilityInputKind;
    EXPECT_EQ(TranscribeCommand::telemetryInputKind("https://podcasts.apple.com/us/podcast/show/id123"), K::podcast);
    EXPECT_EQ(TranscribeCommand::telemetryInputKind(" https://youtu.be/AbC_dEf-123"), K::youtube);
    EXPECT_EQ(TranscribeCommand::telemetryInputKind("https://example.com/a.mp3"), K::media);
    EXPECT_EQ(TranscribeCommand::telemetryInputKind("~/talk.MKV"), K::video);
    EXPECT_EQ(TranscribeCommand::telemetryInputKind("some/folder"), K::unknown);
    struct Case {
        std::string in;
        std::string out;
    };
    for (const auto& [in, out] : std::vector<Case>{{"Talk: Part 1/2.mp3", "Talk_ Part 1_2"},
                                                   {"clip.final", "clip.final"},
                                                   {"???", "___"},
                                                   {"   ", "transcript"},
                                                   {"a\nb.WAV", "a_b"},
                                                   {".mp3", ".mp3"},
                                                   {"\x1b]52;c;aGk=\x07title.mp3", "_]52;c;aGk=_title"},
                                                   {"a\xC2\x85" "b\xE2\x80\xA8" "c", "a_b_c"}}) {
        EXPECT_EQ(TranscribeCommand::sanitizedBasename(in), out) << in;
    }
    // A long name is cut at a character boundary and leaves room for "-N" and ".dapt.xml".
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "é";
    const std::string cut = TranscribeCommand::sanitizedBasename(longName + ".mp3");
    EXPECT_LE(cut.size() + std::string("-9999.dapt.xml").size(), 255U);
    EXPECT_EQ(cut.size() % 2, 0U) << "a two-byte character was split";
}

TEST(TranscribeHelpersTest, AudioTrackAndCohereChecks) {
    std::vector<AudioTrackDescriptor> two(2);
    two[1].ordinal = 1;
    two[1].streamIndex = 1;
    EXPECT_EQ(messageOf([&] { TranscribeCommand::validateAudioTrackOrdinal(0, two, "talk.mkv"); }), "(no error)");
    EXPECT_EQ(messageOf([&] { TranscribeCommand::validateAudioTrackOrdinal(2, two, "talk.mkv"); }),
              "--audio-track 3 is unavailable for talk.mkv (2 audio tracks).");
    EXPECT_EQ(messageOf([&] { TranscribeCommand::validateAudioTrackOrdinal(0, {}, "talk.mkv"); }),
              "talk.mkv has no audio tracks.");

    // The Cohere memory fallback of the engine choice is tested with it
    // (tests/core/stt/engines/SpeechEngineChoiceTests.cpp).
    const SpeechEngineSelection cohere(SpeechEnginePreference::cohere, std::nullopt);
    EXPECT_EQ(messageOf([&] { TranscribeCommand::validateCohereLanguageOverride("EN-us", cohere); }), "(no error)");
    EXPECT_EQ(messageOf([&] { TranscribeCommand::validateCohereLanguageOverride(std::nullopt, cohere); }),
              "(no error)");
    EXPECT_EQ(messageOf([&] { TranscribeCommand::validateCohereLanguageOverride("auto", cohere); }),
              "Invalid value for --language with Cohere: 'auto'. Cohere has no auto-detect; use one of: en, fr, de, "
              "es, it, pt, nl, pl, el, ar, ja, zh, vi, ko.");
    EXPECT_EQ(messageOf([&] { TranscribeCommand::validateCohereLanguageOverride("auto", SpeechEngineSelection()); }),
              "(no error)");

    EXPECT_EQ(CLIBatchError::someFailed(0, 1).description(), "1 input failed to transcribe (0 succeeded).");
    EXPECT_EQ(CLIBatchError::someFailed(5, 2).description(), "2 inputs failed to transcribe (5 succeeded).");
}

TEST(TranscribeHelpersTest, TextReportsWithAndWithoutSpeakers) {
    Transcription plain;
    plain.fileName = "a.mp3";
    plain.cleanTranscript = "Hello";
    EXPECT_EQ(TranscribeCommand::plainTextOutput(plain), "\nFile: a.mp3\n\nHello");
    EXPECT_EQ(TranscribeCommand::printedTextOutput(plain), "\nFile: a.mp3\n\nHello\n\n");
    plain.cleanTranscript = "";
    plain.rawTranscript = "  x ";
    EXPECT_EQ(TranscribeCommand::plainTextOutput(plain), "\nFile: a.mp3\n\n");
    EXPECT_EQ(TranscribeCommand::transcriptOutput(plain), "x");

    Transcription talk;
    talk.fileName = "t.wav";
    talk.durationMs = 59'999;
    talk.speakers = std::vector<SpeakerInfo>{{"S1", "Speaker 1"}, {"S2", "Speaker 2"}, {"S1", "Other"}};
    talk.wordTimestamps = std::vector<WordTimestamp>{
        {"Hi", 0, 500, 0.97, "S1"}, {"there", 500, 1000, 0.9, "S1"}, {"Yes", 1230, 1500, 1.0, "S2"},
        {"so", 1500, 1600, 0.5, "S9"}};
    EXPECT_EQ(TranscribeCommand::plainTextOutput(talk),
              "\nFile: t.wav\nDuration: 0m 59s\nSpeakers: Speaker 1, Speaker 2, Other\n\n"
              "\nSpeaker 1:\nHi there\n\nSpeaker 2:\nYes\nso\n\n--- Word Timestamps ---\n"
              "[0.00-0.50] Hi (97%) [S1]\n[0.50-1.00] there (90%) [S1]\n[1.23-1.50] Yes (100%) [S2]\n"
              "[1.50-1.60] so (50%) [S9]");
    EXPECT_EQ(TranscribeCommand::printedTextOutput(talk),
              "\nFile: t.wav\nDuration: 0m 59s\nSpeakers: Speaker 1, Speaker 2, Other\n\n"
              "\nSpeaker 1:\nHi there \nSpeaker 2:\nYes so \n\n--- Word Timestamps ---\n"
              "[0.00-0.50] Hi (97%) [S1]\n[0.50-1.00] there (90%) [S1]\n[1.23-1.50] Yes (100%) [S2]\n"
              "[1.50-1.60] so (50%) [S9]\n");
}

TEST(TranscribeHelpersTest, TheTerminalGetsStoredAndRemoteTextsEscaped) {
    // A title a server sent that would write the clipboard by escape sequence,
    // as a media link's report prints it.
    Transcription link;
    link.fileName = "\x1b]52;c;aGk=\x07title";
    link.rawTranscript = "Hello";
    link.speakers = std::vector<SpeakerInfo>{{"S1", "Ann\x1b[2J"}};
    link.wordTimestamps = std::vector<WordTimestamp>{{"Hello", 0, 500, 1.0, "S1"}};
    const std::string printed = TranscribeCommand::printedTextOutput(link);
    EXPECT_THAT(printed, StartsWith("\nFile: \\x1b]52;c;aGk=\\x07title\nSpeakers: Ann\\x1b[2J\n"));
    EXPECT_THAT(printed, HasSubstr("\nAnn\\x1b[2J:\nHello "));
    EXPECT_EQ(printed.find('\x1b'), std::string::npos);
    EXPECT_EQ(printed.find('\x07'), std::string::npos);
    // A file keeps the title as it is.
    EXPECT_THAT(TranscribeCommand::plainTextOutput(link), StartsWith("\nFile: \x1b]52;c;aGk=\x07title\n"));
}

TEST(TranscribeHelpersTest, NewFilesTakeTheNextFreeNameAndNeverOverwrite) {
    testing::TempState state;
    const fs::path folder = state.root() / "out";
    fs::create_directories(folder);
    EXPECT_EQ(TranscribeCommand::writeNewFile(folder, "talk", "txt", "one").filename(), "talk.txt");
    EXPECT_EQ(TranscribeCommand::writeNewFile(folder, "talk", "txt", "two").filename(), "talk-2.txt");
    EXPECT_EQ(platform::readFile(folder / "talk.txt"), "one");
    EXPECT_EQ(platform::readFile(folder / "talk-2.txt"), "two");
    // A dangling symlink with the first name is a taken name, not a way out of the folder.
    fs::create_symlink(state.root() / "elsewhere.srt", folder / "talk.srt");
    EXPECT_EQ(TranscribeCommand::writeNewFile(folder, "talk", "srt", "x").filename(), "talk-2.srt");
    EXPECT_FALSE(fs::exists(state.root() / "elsewhere.srt"));
}

TEST(TranscribeHelpersTest, InputsExpandToOneOrderedDuplicateFreeList) {
    testing::TempState state;
    const fs::path home = state.home();
    fs::create_directories(home / "x");
    const fs::path folder = home / "media";
    fs::create_directories(folder);
    for (const char* name : {"a10.wav", "a2.wav", "b.mp3", "notes.txt"}) std::ofstream(folder / name) << "x";
    const fs::path before = fs::current_path();
    fs::current_path(home);
    const auto items = TranscribeCommand::expandInputs(
        {"a.mp3", "./a.mp3", "~/x/../a.mp3", " https://youtu.be/AbC_dEf-123 ", "https://youtu.be/AbC_dEf-123",
         folder.string()});
    fs::current_path(before);
    EXPECT_EQ(items, (std::vector<std::string>{(home / "a.mp3").string(), "https://youtu.be/AbC_dEf-123",
                                               (folder / "a2.wav").string(), (folder / "a10.wav").string(),
                                               (folder / "b.mp3").string()}));
}

// ---------------------------------------------------------------- the program

// Sets the machine's memory as `transcribe` sees it while alive.
class PhysicalMemory {
public:
    explicit PhysicalMemory(std::uint64_t bytes) : saved_(CLISharedServices::physicalMemoryProvider()) {
        CLISharedServices::physicalMemoryProvider() = [bytes] { return bytes; };
    }
    ~PhysicalMemory() { CLISharedServices::physicalMemoryProvider() = saved_; }
    PhysicalMemory(const PhysicalMemory&) = delete;
    PhysicalMemory& operator=(const PhysicalMemory&) = delete;

private:
    std::function<std::uint64_t()> saved_;
};

class TranscribeCommandTest : public ::testing::Test {
protected:
    testing::TempState state;
    testing::CLIRunner cli;
    fs::path work = state.root() / "work";

    void SetUp() override {
        fs::create_directories(work);
        cli.setWorkingDirectory(work);
        // No request may leave the machine: the hub points at a closed port.
        cli.setEnv("MODEL_REGISTRY_URL", "http://127.0.0.1:9");
        cli.setEnv("REGISTRY_URL", "http://127.0.0.1:9");
        // Speaker detection is on unless switched off, and its models are not
        // here: these runs switch it off in the stored preferences, as a user
        // can (the speaker tests below bring the models).
        AppPaths::appDefaults(std::nullopt).set(UserDefaultsAppRuntimePreferences::speakerDiarizationKey, false);
    }

    void writeModels() const {
        sonarith::testmodels::writeParakeetModelSet(
            AppPaths::sonarithModelDirectory(sonarith::folderName(sonarith::repository(sonarith::AsrModelVersion::v3))),
            {.version = sonarith::AsrModelVersion::v3});
    }

    // 12 s; the sentence starts about 1.2 s in.
    fs::path writeWav(const std::string& name, std::string_view text = sentence) const {
        FrameCodedSpeech speech;
        speech.say(15, text);
        const fs::path path = work / name;
        testing::writeWav(path, speech.render(12 * 16000), 16000, 1, testing::WavSampleFormat::float32);
        return path;
    }

    std::int64_t savedRows() const {
        DatabaseManager manager(AppPaths::databasePath());
        return TranscriptionRepository(manager.dbQueue()).count();
    }
};

TEST_F(TranscribeCommandTest, ValidationFailuresExitTwoWithTheirMessageAndNoEnvelope) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases{
        {{}, "Provide at least one file path, folder, media URL, or --podcast search query to transcribe."},
        {{"--podcast", "   "}, "Provide at least one file path, folder, media URL, or --podcast search query to "
                                "transcribe."},
        {{"a.wav", "--audio-track", "0", "https://youtu.be/AbC_dEf-123"}, "--audio-track must be at least 1."},
        {{"a.wav", "--audio-track", "2", "https://youtu.be/AbC_dEf-123"},
         "--audio-track is supported only for local files and folders."},
        {{"--podcast", "show", "--audio-track", "2"}, "--audio-track is supported only for local files and folders."},
        {{"a.wav", "--speaker-count", "0", "--speaker-min", "2"}, "--speaker-count must be at least 1."},
        {{"a.wav", "--speaker-min", "5", "--speaker-max", "2"}, "--speaker-min cannot be greater than --speaker-max."},
        {{"a.wav", "--no-diarize", "--speaker-count", "2", "--speaker-detection", "on"},
         "--no-diarize cannot be combined with speaker count constraints."},
        {{"a.wav", "--no-history", "--downloaded-audio", "keep", "--format", "json"},
         "--no-history cannot be combined with --downloaded-audio keep."},
        {{"a.wav", "--media-audio-quality", "m4a", "--youtube-audio-quality", "m4a"},
         "--media-audio-quality and --youtube-audio-quality cannot be combined."},
        {{"a.wav", "-f", "JSON"}, "JSON"},
    };
    for (const auto& [arguments, message] : cases) {
        std::vector<std::string> all{"transcribe"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const auto result = cli.run(all);
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_THAT(result.standardError, HasSubstr(message));
    }
    EXPECT_FALSE(fs::exists(AppPaths::databasePath()));
}

TEST_F(TranscribeCommandTest, BlankInputFailsThroughTheEnvelopeWithoutOpeningTheLibrary) {
    const auto result = cli.run({"transcribe", "   ", "--format", "json"});
    EXPECT_EQ(result.exitCode, 2);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["errorType"], "validation");
    EXPECT_EQ(envelope["error"],
              "No transcribable inputs found — pass a file/URL, or use --podcast \"<search query>\".");
    EXPECT_FALSE(fs::exists(AppPaths::databasePath()));
}

// A long recording shows how far its conversion is. The FFmpeg stand-in
// plays a scripted "-progress" run (its clock) and hands over a converted
// 12-second recording.
TEST_F(TranscribeCommandTest, ALongRecordingPrintsConversionProgressLines) {
    writeModels();
    const fs::path converted = writeWav("converted.wav");
    const fs::path lecture = work / "lecture.wav";  // ten minutes
    testing::writeWav(lecture, std::vector<float>(600 * 8000, 0.0f), 8000);
    const fs::path stub = state.root() / "stub-ffmpeg";
    {
        std::ofstream out(stub);
        out << "#!/bin/sh\nfor last; do :; done\n"
               "printf 'out_time_us=150000000\\nprogress=continue\\n'\n"
               "printf 'out_time_us=153000000\\nprogress=continue\\n'\n"
               "printf 'out_time_us=300000000\\nprogress=continue\\n'\n"
               "printf 'out_time_us=600000000\\nprogress=end\\n'\n"
               "cp '"
            << converted.string() << "' \"$last\"\n";
    }
    fs::permissions(stub, fs::perms::owner_all);
    cli.setEnv("TOLVANE_FFMPEG_PATH", stub.string());
    const auto result = cli.run({"transcribe", "lecture.wav"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, HasSubstr(std::string(sentence)));
    EXPECT_THAT(result.standardError, HasSubstr("Converting audio...\nConverting audio... 25%\nConverting audio... 50%\n"
                                                "Converting audio... 100%\nPreparing speech model...\n"));
}

TEST_F(TranscribeCommandTest, OneWavPrintsTheReportThenTheHintAndSavesTheRow) {
    writeModels();
    const fs::path wav = writeWav("talk.wav");
    const auto result = cli.run({"transcribe", "talk.wav"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, StartsWith("\nFile: talk.wav\nDuration: 0m 12s\n\n" + std::string(sentence) +
                                                  "\n\n--- Word Timestamps ---\n[1."));
    EXPECT_THAT(result.standardOutput, HasSubstr("] hello (100%)\n"));
    EXPECT_THAT(result.standardError, HasSubstr("Transcribing talk.wav with parakeet...\n"));
    EXPECT_THAT(result.standardError, HasSubstr("Converting audio...\n"));
    EXPECT_THAT(result.standardError, HasSubstr("Transcribing... "));
    EXPECT_THAT(result.standardError, HasSubstr("\n\nSaved to your library (id "));
    EXPECT_THAT(result.standardError, EndsWith(" --format vtt   (or srt, dapt, txt, markdown, json)\n"));
    EXPECT_EQ(savedRows(), 1);

    // Progress lines are printed once each.
    std::vector<std::string> lines;
    std::istringstream stream(result.standardError);
    for (std::string line; std::getline(stream, line);) {
        if (!lines.empty() && !line.empty()) {
            EXPECT_NE(line, lines.back());
        }
        lines.push_back(line);
    }

    const auto json = cli.run({"transcribe", wav.string(), "--format", "json"});
    ASSERT_EQ(json.exitCode, 0) << json.standardError;
    const auto record = nlohmann::json::parse(json.standardOutput);
    EXPECT_EQ(record["rawTranscript"], sentence);
    EXPECT_EQ(record["fileName"], "talk.wav");
    EXPECT_THAT(json.standardError, Not(HasSubstr("Saved to your library")));

    const auto srt = cli.run({"transcribe", wav.string(), "--format", "srt", "--no-history"});
    ASSERT_EQ(srt.exitCode, 0) << srt.standardError;
    EXPECT_THAT(srt.standardOutput, StartsWith("1\n00:00:01,"));
    EXPECT_THAT(srt.standardOutput, EndsWith("demo.\n"));
    EXPECT_THAT(srt.standardOutput, Not(EndsWith("\n\n")));
    EXPECT_EQ(savedRows(), 2);
}

TEST_F(TranscribeCommandTest, BatchesGoOnPastFailuresAndNeverOverwriteFiles) {
    writeModels();
    const fs::path wav = writeWav("talk.wav");
    tolvane::testing::makeMedia(
        {"-y", "-i", wav.string(), "-c:a", "libmp3lame", "-q:a", "0", (work / "talk.mp3").string()});
    const fs::path out = state.root() / "out";

    const auto mixed = cli.run({"transcribe", "missing.wav", "talk.wav", "--output-dir", out.string()});
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_THAT(mixed.standardError, HasSubstr("[1/2] missing.wav\n  ✗ File not found: " + (work / "missing.wav").string()));
    EXPECT_THAT(mixed.standardError, HasSubstr("[2/2] talk.wav\n"));
    EXPECT_THAT(mixed.standardError, HasSubstr("Done: 1 ok, 1 failed → " + out.string()));
    EXPECT_THAT(mixed.standardError, HasSubstr("1 input failed to transcribe (1 succeeded)."));
    EXPECT_EQ(mixed.standardOutput, "");
    EXPECT_THAT(platform::readFile(out / "talk.txt"), HasSubstr(std::string(sentence)));

    const fs::path twice = state.root() / "twice";
    for (int i = 0; i < 2; ++i) {
        const auto run = cli.run({"transcribe", "talk.mp3", "--output-dir", twice.string()});
        ASSERT_EQ(run.exitCode, 0) << run.standardError;
        EXPECT_THAT(run.standardError, HasSubstr("Done: 1 transcribed → "));
    }
    EXPECT_TRUE(fs::exists(twice / "talk.txt"));
    EXPECT_TRUE(fs::exists(twice / "talk-2.txt"));
    const auto dapt = cli.run({"transcribe", "talk.mp3", "--output-dir", twice.string(), "--format", "dapt"});
    ASSERT_EQ(dapt.exitCode, 0) << dapt.standardError;
    EXPECT_THAT(platform::readFile(twice / "talk.dapt.xml"), HasSubstr("<"));
}

TEST_F(TranscribeCommandTest, InputsThatCannotBeTranscribedSayWhy) {
    writeModels();
    std::ofstream(work / "clip") << "data";
    const auto clip = cli.run({"transcribe", "clip"});
    EXPECT_EQ(clip.exitCode, 1);
    EXPECT_THAT(clip.standardError, HasSubstr("Unsupported format: .. Supported: avi, flac, m4a, mkv, mov, mp3, mp4, "
                                              "ogg, opus, wav, webm"));

    const fs::path a = writeWav("a.wav");
    const fs::path b = writeWav("b.wav", "other words.");
    tolvane::testing::makeMedia({"-y", "-i", a.string(), "-i", b.string(), "-map", "0:a", "-map", "1:a", "-c:a",
                                 "flac", (work / "two.mkv").string()});
    const auto track = cli.run({"transcribe", "two.mkv", "--audio-track", "3"});
    EXPECT_EQ(track.exitCode, 2);
    EXPECT_THAT(track.standardError, HasSubstr("--audio-track 3 is unavailable for two.mkv (2 audio tracks)."));
    const auto second = cli.run({"transcribe", "two.mkv", "--audio-track", "2", "--format", "transcript"});
    ASSERT_EQ(second.exitCode, 0) << second.standardError;
    EXPECT_EQ(second.standardOutput, "other words.\n");
}

TEST_F(TranscribeCommandTest, AFailedModelDownloadSaysWhatFailedAndWhereTheModelsGo) {
    writeWav("talk.wav");
    const auto result = cli.run({"transcribe", "talk.wav"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    const fs::path folder =
        AppPaths::sonarithModelDirectory(sonarith::folderName(sonarith::repository(sonarith::AsrModelVersion::v3)));
    EXPECT_THAT(result.standardError, HasSubstr("Error: Could not download the speech model into " + folder.string() +
                                                ": Could not connect to the server."));
}

TEST_F(TranscribeCommandTest, EngineChoiceFollowsTheOptionAndTheMemoryGate) {
    writeModels();
    writeWav("talk.wav");
    auto defaults = AppPaths::appDefaults(std::nullopt);
    defaults.set(SpeechEnginePreferences::defaultsKey, "cohere");
    // The machine's memory as `transcribe` sees it, for its engine checks.
    const PhysicalMemory memory(std::uint64_t{8} << 30);

    const auto fallback = cli.run({"transcribe", "talk.wav", "--engine", "app-default", "--format", "transcript"});
    ASSERT_EQ(fallback.exitCode, 0) << fallback.standardError;
    EXPECT_THAT(fallback.standardError,
                HasSubstr("Cohere Transcribe needs 16 GB of memory or more — this Mac has less. Using Parakeet for "
                          "this transcription.\n"));
    EXPECT_THAT(fallback.standardError, HasSubstr("Transcribing talk.wav with parakeet..."));
    EXPECT_EQ(fallback.standardOutput, std::string(sentence) + "\n");

    const auto cohere = cli.run({"transcribe", "talk.wav", "--engine", "cohere"});
    EXPECT_EQ(cohere.exitCode, 2);
    EXPECT_THAT(cohere.standardError, HasSubstr("Cohere Transcribe needs 16 GB of memory or more"));

    const auto plain = cli.run({"transcribe", "talk.wav", "--format", "transcript"});
    ASSERT_EQ(plain.exitCode, 0) << plain.standardError;
    EXPECT_THAT(plain.standardError, Not(HasSubstr("Cohere")));
    EXPECT_THAT(plain.standardError, HasSubstr("with parakeet..."));
}

// The run takes every service from the command's application stack, the
// speech stack last; a run that stops at its inputs builds nothing.
TEST_F(TranscribeCommandTest, TheRunTakesItsServicesFromTheApplicationStack) {
    writeModels();
    writeWav("talk.wav");
    testing::AppServicesRecorder built;

    const auto result = cli.run({"transcribe", "talk.wav", "--format", "transcript"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, std::string(sentence) + "\n");
    EXPECT_EQ(built.take(), (std::vector<std::string>{"database", "transcriptionRepository", "segmentRepository",
                                                      "customWordRepository", "textSnippetRepository", "speechClient",
                                                      "transcriptionService"}));

    EXPECT_EQ(cli.run({"transcribe", "   "}).exitCode, 2);
    EXPECT_TRUE(built.take().empty());
}

TEST_F(TranscribeCommandTest, OutputFoldersThatCannotTakeTheFileSaySo) {
    writeModels();
    writeWav("talk.wav");
    std::ofstream(work / "plain-file") << "not a folder";
    for (const auto& [folder, message] :
         std::vector<std::pair<fs::path, std::string>>{
             {work / "plain-file", "--output-dir must name a folder, but " + (work / "plain-file").string() +
                                       " is a file."},
             {work / "plain-file" / "below", "--output-dir must name a folder, but a part of " +
                                                 (work / "plain-file" / "below").string() + " is a file."}}) {
        const auto result = cli.run({"transcribe", "talk.wav", "--output-dir", folder.string()});
        EXPECT_EQ(result.exitCode, 2) << result.standardError;
        EXPECT_THAT(result.standardError, HasSubstr(message));
        EXPECT_THAT(result.standardError, Not(HasSubstr("filesystem error")));
    }
    EXPECT_FALSE(fs::exists(AppPaths::databasePath())) << "checked before any transcription";

    // A folder that takes no new file: read-only, or for root (who writes
    // into read-only folders) the process file system.
    const fs::path readOnly = ::geteuid() == 0 ? fs::path("/proc") : state.root() / "read-only";
    if (::geteuid() != 0) {
        fs::create_directories(readOnly);
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto result = cli.run({"transcribe", "talk.wav", "--output-dir", readOnly.string()});
    if (::geteuid() != 0) fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.standardError, HasSubstr("  ✗ The transcript was saved to your library (id "));
    EXPECT_THAT(result.standardError, HasSubstr("), but the file was not written: Could not create " +
                                                (readOnly / "talk.txt").string()));
    EXPECT_EQ(savedRows(), 1);
}

// A child tolvane-cli transcribing through an FFmpeg that never finishes: it
// writes the start of its output, notes its process id and waits.
class TranscribeInterruptionTest : public TranscribeCommandTest {
protected:
    fs::path ffmpegPidFile = state.root() / "ffmpeg.pid";

    void SetUp() override {
        TranscribeCommandTest::SetUp();
        writeModels();
        writeWav("talk.wav");
        const fs::path stub = state.root() / "slow-ffmpeg";
        std::ofstream(stub) << "#!/bin/sh\nfor last; do :; done\nprintf 'RIFF' > \"$last\"\necho $$ > '"
                            << ffmpegPidFile.string() << "'\nexec sleep 600\n";
        fs::permissions(stub, fs::perms::owner_all);
        state.setEnv("TOLVANE_FFMPEG_PATH", stub.string());
    }

    // The child, once its FFmpeg is running (its row saved, its scratch files made).
    platform::ChildProcess startTranscribe() const {
        platform::ProcessConfiguration configuration;
        configuration.executable = testing::CLIRunner::locate();
        configuration.arguments = {"transcribe", "talk.wav"};
        configuration.workingDirectory = work;
        configuration.environmentOverrides = {{"MODEL_REGISTRY_URL", "http://127.0.0.1:9"},
                                              {"REGISTRY_URL", "http://127.0.0.1:9"}};
        configuration.standardInput = platform::ProcessInput::null();
        configuration.standardOutput = platform::ProcessOutput::file(state.root() / "child.out");
        configuration.standardError = platform::ProcessOutput::file(state.root() / "child.err");
        platform::ChildProcess child(configuration);
        EXPECT_TRUE(testing::waitUntil([&] { return fs::exists(ffmpegPidFile) && !ffmpegProcess().empty(); },
                                       std::chrono::seconds(60)))
            << platform::readFile(state.root() / "child.err");
        return child;
    }

    // "/proc/<pid>" of the stand-in FFmpeg; empty before it wrote its id.
    fs::path ffmpegProcess() const {
        std::string pid;
        std::ifstream(ffmpegPidFile) >> pid;
        return pid.empty() ? fs::path() : fs::path("/proc") / pid;
    }

    bool ffmpegRuns() const {
        // A process that ended but is not yet reaped (a zombie) is not running.
        std::string status;
        std::ifstream(ffmpegProcess() / "stat") >> status >> status >> status;
        return !status.empty() && status != "Z";
    }

    std::vector<std::string> scratchItems() const {
        std::vector<std::string> names;
        const fs::path folder = AppPaths::tempDir();
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
        return names;
    }

    Transcription onlyRow() const {
        DatabaseManager manager(AppPaths::databasePath());
        const auto rows = TranscriptionRepository(manager.dbQueue()).fetchAll(std::nullopt);
        EXPECT_EQ(rows.size(), 1U);
        return rows.empty() ? Transcription() : rows.front();
    }
};

TEST_F(TranscribeInterruptionTest, AnInterruptStopsFFmpegRemovesTheRunsFilesAndCancelsTheRow) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove(ffmpegPidFile);
        platform::ChildProcess child = startTranscribe();
        ASSERT_TRUE(ffmpegRuns());
        EXPECT_FALSE(scratchItems().empty()) << "the run works in the scratch folder";
        ASSERT_TRUE(child.sendSignal(signal));
        ASSERT_EQ(child.waitFor(std::chrono::seconds(60)), platform::WaitEvent::exited);
        EXPECT_EQ(child.exitStatus(), 128 + signal) << platform::readFile(state.root() / "child.err");
        EXPECT_FALSE(ffmpegRuns());
        EXPECT_EQ(scratchItems(), std::vector<std::string>{});
    }
    DatabaseManager manager(AppPaths::databasePath());
    const auto rows = TranscriptionRepository(manager.dbQueue()).fetchAll(std::nullopt);
    ASSERT_EQ(rows.size(), 2U);
    for (const auto& row : rows) EXPECT_EQ(row.status, Transcription::TranscriptionStatus::cancelled);
}

TEST_F(TranscribeInterruptionTest, AKilledRunFailsItsRowAtTheNextOpenAndItsFilesGoAtTheNextRun) {
    platform::ChildProcess child = startTranscribe();
    ASSERT_TRUE(child.sendSignal(SIGKILL));
    child.wait();
    // Its FFmpeg outlives it (no process can stop it); stopped here.
    std::string pid;
    std::ifstream(ffmpegPidFile) >> pid;
    ::kill(std::stoi(pid), SIGKILL);
    EXPECT_FALSE(scratchItems().empty()) << "the killed run left its files";

    const auto listing = cli.run({"history", "transcriptions"});
    ASSERT_EQ(listing.exitCode, 0) << listing.standardError;
    EXPECT_THAT(listing.standardOutput, HasSubstr("] talk.wav ("));
    EXPECT_THAT(listing.standardOutput, HasSubstr(") [error]"));
    const Transcription row = onlyRow();
    EXPECT_EQ(row.status, Transcription::TranscriptionStatus::error);
    EXPECT_EQ(row.errorMessage, "Transcription was interrupted before it finished.");

    // The next run removes what the killed one left.
    EXPECT_EQ(cli.run({"transcribe", "missing.wav"}).exitCode, 1);
    EXPECT_EQ(scratchItems(), std::vector<std::string>{});
}

// The level-coded diarizer set at its pinned revision in the models folder:
// speaker detection runs offline. A block of "j" words is coded at level 0.1
// and a block of "t" words at level 0.2, which that set hears as two speakers.
class TranscribeSpeakerDetectionTest : public TranscribeCommandTest {
protected:
    void SetUp() override {
        TranscribeCommandTest::SetUp();
        AppPaths::appDefaults(std::nullopt).remove(UserDefaultsAppRuntimePreferences::speakerDiarizationKey);
        writeModels();
        testing::writeLevelCodedDiarizerSet(
            AppPaths::sonarithModelDirectory(sonarith::folderName(sonarith::Repo::diarizer)),
            std::string(sonarith::revision(sonarith::Repo::diarizer)));
        FrameCodedSpeech speech;
        for (int frame = 10; frame < 60; ++frame) speech.say(frame, "j");
        for (int frame = 60; frame < 110; ++frame) speech.say(frame, "t");
        testing::writeWav(work / "two.wav", speech.render(10 * 16000), 16000, 1, testing::WavSampleFormat::float32);
    }

    // The speakers of the "j" words and of the "t" words (none: ""), and the
    // record's speaker count. The recognizer times each word one frame before
    // its coded frame, so the first word of a block falls before that block's
    // turn (and into the turn before it): it is left out.
    struct Attribution {
        std::set<std::string> jSpeakers;
        std::set<std::string> tSpeakers;
        nlohmann::json speakerCount;
        std::string record;
    };
    Attribution transcribe(std::vector<std::string> options) const {
        std::vector<std::string> arguments{"transcribe", "two.wav", "--format", "json"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        const auto record = nlohmann::json::parse(result.standardOutput);
        Attribution attribution;
        attribution.record = result.standardOutput;
        attribution.speakerCount = record.value("speakerCount", nlohmann::json());
        std::string previous;
        for (const auto& word : record["wordTimestamps"]) {
            const std::string text = word["word"];
            if (text != previous) {
                previous = text;
                continue;
            }
            (text == "j" ? attribution.jSpeakers : attribution.tSpeakers).insert(word.value("speakerId", ""));
        }
        return attribution;
    }
};

TEST_F(TranscribeSpeakerDetectionTest, SpeakersAreDetectedByDefaultAndForAConstraint) {
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"--speaker-count", "2"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const auto attribution = transcribe(options);
        ASSERT_EQ(attribution.jSpeakers.size(), 1U) << attribution.record;
        ASSERT_EQ(attribution.tSpeakers.size(), 1U) << attribution.record;
        EXPECT_NE(*attribution.jSpeakers.begin(), "");
        EXPECT_NE(*attribution.tSpeakers.begin(), "");
        EXPECT_NE(*attribution.jSpeakers.begin(), *attribution.tSpeakers.begin());
        EXPECT_EQ(attribution.speakerCount, 2);
    }
    const auto report = cli.run({"transcribe", "two.wav"});
    ASSERT_EQ(report.exitCode, 0) << report.standardError;
    EXPECT_THAT(report.standardOutput, HasSubstr("\nSpeakers: "));
    EXPECT_THAT(report.standardError, HasSubstr("Identifying speakers..."));
}

TEST_F(TranscribeSpeakerDetectionTest, SwitchedOffThereAreNoSpeakers) {
    for (const auto& options : std::vector<std::vector<std::string>>{{"--no-diarize"},
                                                                     {"--speaker-detection", "off"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const auto attribution = transcribe(options);
        EXPECT_EQ(attribution.jSpeakers, std::set<std::string>{""});
        EXPECT_EQ(attribution.tSpeakers, std::set<std::string>{""});
        EXPECT_TRUE(attribution.speakerCount.is_null());
    }
    AppPaths::appDefaults(std::nullopt).set(UserDefaultsAppRuntimePreferences::speakerDiarizationKey, false);
    EXPECT_EQ(transcribe({}).jSpeakers, std::set<std::string>{""});
    // A constraint still asks for detection when the stored switch is off.
    EXPECT_EQ(transcribe({"--speaker-min", "2"}).speakerCount, 2);
}

}  // namespace
}  // namespace tolvane
