// What a new user meets when `tolvane-cli transcribe` cannot do its job, and
// its progress on a terminal: the built program as a child process, on
// generated Parakeet models with real FFmpeg conversion.
//
// What the program prints on standard error for each bad input (files FFmpeg
// cannot convert, an unreadable file before the model is there, speaker
// detection without its models, a failed record read or exported) is compared
// with the goldens in tests/cli/goldens/bad-inputs/ (the file's folder written
// "<dir>", FFmpeg's context addresses "0x…", a record's id "<id>");
// TOLVANE_UPDATE_GOLDENS=1 rewrites them.

#include "cli/commands/transcribe/TranscribeCommand.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/support/BadMediaFiles.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class TranscribeFirstRunTest : public ::testing::Test {
protected:
    testing::TempState state;
    fs::path work = state.root() / "work";
    std::map<std::string, std::optional<std::string>> environment{
        // No request may leave the machine: the hub points at a closed port.
        {"MODEL_REGISTRY_URL", "http://127.0.0.1:9"},
        {"REGISTRY_URL", "http://127.0.0.1:9"},
    };

    void SetUp() override {
        fs::create_directories(work);
        AppPaths::appDefaults(std::nullopt).set(UserDefaultsAppRuntimePreferences::speakerDiarizationKey, false);
    }

    static void writeModels() {
        sonarith::testmodels::writeParakeetModelSet(
            AppPaths::sonarithModelDirectory(sonarith::folderName(sonarith::repository(sonarith::AsrModelVersion::v3))),
            {.version = sonarith::AsrModelVersion::v3});
    }

    // 12 s of coded speech.
    fs::path writeWav(const std::string& name) const {
        sonarith::testmodels::FrameCodedSpeech speech;
        speech.say(15, "hello from the demo.");
        const fs::path path = work / name;
        testing::writeWav(path, speech.render(12 * 16000), 16000, 1, testing::WavSampleFormat::float32);
        return path;
    }

    // `shown` against tests/cli/goldens/bad-inputs/<name>.txt;
    // TOLVANE_UPDATE_GOLDENS=1 rewrites the golden instead.
    static void expectGolden(const std::string& name, const std::string& shown) {
        if (std::getenv("TOLVANE_UPDATE_GOLDENS") != nullptr) {
            std::ofstream(testing::badInputGoldenPath(name), std::ios::binary) << shown;
            return;
        }
        EXPECT_EQ(shown, testing::readBadInputGolden(name)) << name;
    }

    // The program as a child, as someone who cannot read a file of mode 000.
    testing::CLIResult transcribe(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "transcribe");
        return run(std::move(arguments));
    }

    testing::CLIResult run(std::vector<std::string> arguments) const {
        auto line = testing::withoutReadOverride(testing::CLIRunner::locate(), std::move(arguments));
        testing::CLIRunner runner{fs::path(line.front())};
        runner.setWorkingDirectory(work);
        for (const auto& [name, value] : environment) runner.setEnv(name, value);
        line.erase(line.begin());
        return runner.run(line);
    }
};

// Every file FFmpeg cannot convert ends with "Audio conversion failed: " and
// FFmpeg's own reason, not its banner.
TEST_F(TranscribeFirstRunTest, FilesFFmpegCannotConvertSayWhy) {
    writeModels();
    const fs::path folder = work / "bad";
    for (const auto& file : testing::makeBadMediaFiles(folder)) {
        const auto result = transcribe({file.path.string()});
        EXPECT_EQ(result.exitCode, 1) << file.name;
        EXPECT_EQ(result.standardOutput, "") << file.name;
        std::string shown = testing::withoutFFmpegAddresses(result.standardError);
        for (std::size_t at; (at = shown.find(folder.string())) != std::string::npos;) {
            shown.replace(at, folder.string().size(), "<dir>");
        }
        EXPECT_THAT(shown, Not(HasSubstr("configuration:"))) << file.name;
        expectGolden(file.name, shown);
    }
}

// Each step's failure keeps its own message: a file that cannot be read fails
// its conversion, even when the speech model is still to be downloaded.
TEST_F(TranscribeFirstRunTest, AConversionFailureIsNotReportedAsAModelDownload) {
    const auto files = testing::makeBadMediaFiles(work / "bad");
    const auto unreadable = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.name == "unreadable.wav"; });
    ASSERT_NE(unreadable, files.end());
    const auto result = transcribe({unreadable->path.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.standardError, Not(HasSubstr("Could not download the speech model")));
    std::string shown = result.standardError;
    const std::string folder = unreadable->path.parent_path().string();
    for (std::size_t at; (at = shown.find(folder)) != std::string::npos;) shown.replace(at, folder.size(), "<dir>");
    expectGolden("unreadable-no-model.wav", shown);
}

// A transcription that failed is saved as failed, and reading or exporting it
// says so, with the error it ended with.
TEST_F(TranscribeFirstRunTest, AFailedTranscriptionReadsAsFailed) {
    writeModels();
    const fs::path folder = work / "bad";
    const auto files = testing::makeBadMediaFiles(folder);
    const auto random = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.name == "random.wav"; });
    ASSERT_NE(random, files.end());
    ASSERT_EQ(transcribe({random->path.string()}).exitCode, 1);

    const auto listed = run({"history", "transcriptions", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
    const auto records = nlohmann::json::parse(listed.standardOutput);
    ASSERT_EQ(records.size(), 1u) << listed.standardOutput;
    EXPECT_EQ(records[0]["status"], "error");
    const std::string id = records[0]["id"];

    for (const auto& [golden, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"transcript-of-a-failed-record", {"transcript", id}},
             {"export-of-a-failed-record", {"export", id, "--format", "txt"}},
         }) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << golden;
        EXPECT_EQ(result.standardOutput, "") << golden;
        std::string shown = result.standardError;
        for (std::size_t at; (at = shown.find(folder.string())) != std::string::npos;) {
            shown.replace(at, folder.string().size(), "<dir>");
        }
        expectGolden(golden, shown);
    }
    EXPECT_FALSE(fs::exists(work / "random.txt"));
}

// A path longer than the system opens (the file is there) is too long, not missing.
TEST_F(TranscribeFirstRunTest, APathLongerThanTheSystemOpensIsTooLong) {
    const std::string name(200, 'd');
    std::vector<int> folders{::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    fs::path path = work;
    while (path.string().size() <= PATH_MAX) {
        ASSERT_EQ(::mkdirat(folders.back(), name.c_str(), 0700), 0) << std::strerror(errno);
        folders.push_back(::openat(folders.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        path /= name;
    }
    const int file = ::openat(folders.back(), "talk.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    path /= "talk.wav";

    const auto result = transcribe({path.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "Error: Path too long (" + std::to_string(path.string().size()) +
                                        " bytes; the system opens paths of at most " + std::to_string(PATH_MAX - 1) +
                                        " bytes): " + path.string() + "\n");

    // Taken apart through the descriptors: the path itself is too long to remove.
    ::unlinkat(folders.back(), "talk.wav", 0);
    for (std::size_t i = folders.size() - 1; i > 0; --i) {
        ::close(folders[i]);
        ::unlinkat(folders[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(folders.front());
}

// Speaker detection that cannot run (its models cannot be fetched) leaves the
// transcript without speakers and says so in one line; the warnings the
// speech package logs on the way stay in the log file.
TEST_F(TranscribeFirstRunTest, SpeakerDetectionThatCannotRunSaysSoOnce) {
    writeModels();
    writeWav("talk.wav");
    AppPaths::appDefaults(std::nullopt).remove(UserDefaultsAppRuntimePreferences::speakerDiarizationKey);
    const auto result = transcribe({"talk.wav", "--format", "transcript"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "hello from the demo.\n");
    std::string shown = result.standardError;
    const std::string saved = "Saved to your library (id ";
    if (const auto at = shown.find(saved); at != std::string::npos) {
        const std::string id = shown.substr(at + saved.size(), 36);
        for (std::size_t from; (from = shown.find(id)) != std::string::npos;) shown.replace(from, id.size(), "<id>");
    }
    expectGolden("speaker-detection-offline", shown);

    EXPECT_EQ(TranscribeCommand::speakersNotIdentifiedNotice(" Could not connect to the server \n"),
              "Speakers were not identified: Could not connect to the server. Speaker detection downloads its models "
              "on first use: connect to the network and run again, or pass --speaker-detection off to skip it.");
}

// On a terminal the progress is one line rewritten in place that ends at 100 %.
TEST_F(TranscribeFirstRunTest, ProgressOnATerminalRewritesOneLineAndEndsAtOneHundred) {
    writeModels();
    writeWav("talk.wav");
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);  // the bytes as written, without line-feed translation
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    const std::string slaveName = ::ttyname(slave);
    std::string terminal;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            if (count > 0) {
                terminal.append(buffer, static_cast<std::size_t>(count));
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // every side of the terminal is closed
            }
        }
    });

    platform::ProcessConfiguration configuration;
    configuration.executable = testing::CLIRunner::locate();
    configuration.arguments = {"transcribe", "talk.wav", "--format", "transcript"};
    configuration.workingDirectory = work;
    configuration.environmentOverrides = environment;
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::capture();
    configuration.standardError = platform::ProcessOutput::file(slaveName, true);
    platform::RunOptions options;
    options.timeLimit = std::chrono::minutes(3);
    const platform::ProcessResult result = platform::runProcess(configuration, options);
    ::close(slave);
    reader.join();
    ::close(master);

    ASSERT_TRUE(result.succeeded()) << terminal;
    EXPECT_EQ(result.standardOutput, "hello from the demo.\n");
    const std::string named = "Transcribing talk.wav with parakeet...\n";
    const std::string last = "\r\x1b[KTranscribing... 100%\n";
    const auto start = terminal.find(named);
    const auto end = terminal.find(last);
    ASSERT_NE(start, std::string::npos) << terminal;
    ASSERT_NE(end, std::string::npos) << terminal;
    // Between the two: reports that each rewrite the line, and no line feed.
    const std::string progress = terminal.substr(start + named.size(), end - start - named.size());
    EXPECT_EQ(progress.find('\n'), std::string::npos) << progress;
    EXPECT_THAT(progress, ::testing::StartsWith("\r\x1b[KConverting audio...\r\x1b[KPreparing speech model..."));
    EXPECT_THAT(progress, HasSubstr("\r\x1b[KTranscribing... "));
    EXPECT_THAT(terminal.substr(end + last.size()), ::testing::StartsWith("\nSaved to your library (id "));
}

}  // namespace
}  // namespace tolvane
