// The long-audio road end to end: `tolvane-cli transcribe` on the demo model
// set (speaker detection off, `--format transcript`) for recordings of the
// demo WAV repeated to 1, 60 and 360 minutes, as 44.1 kHz stereo MP3 and
// FLAC. For each it prints the wall time, the peak resident memory of
// tolvane-cli, the peak bytes in the scratch folders while it ran, FFmpeg's
// own decode of the same file to 16 kHz mono float (to the null muxer) in
// the same run, and the ratio of the two times. Run by hand on a release
// build, one measurement at a time; never a gate.
//
//     long_audio_run_bench [--minutes 1,60,360] [--formats mp3,flac]
//                          [--work <folder>] [--cli <tolvane-cli>]
//                          [--fixture <tolvane-demo-fixture>]
//
// The work folder (default ${TMPDIR:-/tmp}/tolvane-long-audio-bench) keeps
// the generated recordings, so that a second run (another build) measures
// the same files without encoding them again. `ffmpeg` is looked up on PATH.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Options {
    std::vector<int> minutes = {1, 60, 360};
    std::vector<std::string> formats = {"mp3", "flac"};
    fs::path work;
    std::string cli = TOLVANE_CLI_DEFAULT_PATH;
    std::string fixture = TOLVANE_DEMO_FIXTURE_DEFAULT_PATH;
};

struct RunOutcome {
    int status = -1;
    double wallSeconds = 0;
    std::int64_t peakResidentKilobytes = 0;
};

// Starts `arguments` (the first looked up on PATH) with `environment`
// (inherited when empty), standard output and error to `log` (or
// /dev/null), and waits for it.
RunOutcome run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
               const std::string& log = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    RunOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return outcome;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return outcome;
    outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.peakResidentKilobytes = usage.ru_maxrss;
    return outcome;
}

std::uint64_t bytesUnder(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += std::uint64_t(info.st_size);
    }
    return total;
}

// The largest total size of the files under `folders` while it runs,
// looked at every 10 ms.
class ScratchWatch {
public:
    explicit ScratchWatch(std::vector<fs::path> folders)
        : folders_(std::move(folders)), thread_([this] { watch(); }) {}
    ~ScratchWatch() { stop(); }
    std::uint64_t stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    void watch() {
        while (running_) {
            std::uint64_t total = 0;
            for (const auto& folder : folders_) total += bytesUnder(folder);
            peak_ = std::max(peak_, total);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<fs::path> folders_;
    std::atomic<bool> running_{true};
    std::uint64_t peak_ = 0;
    std::thread thread_;
};

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

bool require(bool condition, const std::string& message) {
    if (!condition) std::fprintf(stderr, "long_audio_run_bench: %s\n", message.c_str());
    return condition;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const char* tmp = std::getenv("TMPDIR");
    options.work = fs::path(tmp && *tmp ? tmp : "/tmp") / "tolvane-long-audio-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--minutes") {
            options.minutes.clear();
            for (const auto& part : splitList(value)) options.minutes.push_back(std::stoi(part));
        } else if (key == "--formats") {
            options.formats = splitList(value);
        } else if (key == "--work") {
            options.work = value;
        } else if (key == "--cli") {
            options.cli = value;
        } else if (key == "--fixture") {
            options.fixture = value;
        } else {
            std::fprintf(stderr, "long_audio_run_bench: unknown option %s\n", key.c_str());
            return 2;
        }
    }

    const fs::path state = options.work / "state";
    const fs::path recordings = options.work / "recordings";
    std::error_code ec;
    fs::remove_all(state, ec);
    for (const char* sub : {"app", "config", "data", "logs", "cache", "tmp", "home", "runtime"}) {
        fs::create_directories(state / sub);
    }
    fs::permissions(state / "runtime", fs::perms::owner_all);
    fs::create_directories(recordings);
    const fs::path demo = state / "demo.wav";
    if (!require(run({options.fixture, (state / "app" / "Sonarith" / "Models").string(), demo.string()}).status == 0,
                 "the demo fixture writer failed")) {
        return 1;
    }

    const std::vector<std::string> environment = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + (state / "home").string(),
        "TOLVANE_DEBUG_APP_STATE_DIR=" + (state / "app").string(),
        "XDG_CONFIG_HOME=" + (state / "config").string(),
        "XDG_DATA_HOME=" + (state / "data").string(),
        "XDG_STATE_HOME=" + (state / "logs").string(),
        "XDG_CACHE_HOME=" + (state / "cache").string(),
        "XDG_RUNTIME_DIR=" + (state / "runtime").string(),
        "TMPDIR=" + (state / "tmp").string(),
        "MODEL_REGISTRY_URL=http://127.0.0.1:9",
        "REGISTRY_URL=http://127.0.0.1:9",
        "TOLVANE_TELEMETRY=0",
    };

    std::printf("%-8s %-6s %10s %10s %12s %14s %10s %8s\n", "minutes", "format", "wall s", "ffmpeg s", "ratio",
                "peak RSS MiB", "scratch MiB", "status");
    for (const int minutes : options.minutes) {
        for (const std::string& format : options.formats) {
            const fs::path recording = recordings / ("demo-" + std::to_string(minutes) + "min." + format);
            if (!fs::exists(recording)) {
                // The 12 s demo repeated, as 44.1 kHz stereo.
                const fs::path partial = recordings / ("partial." + format);
                std::vector<std::string> make = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                                 "-stream_loop", "-1", "-i", demo.string(), "-t",
                                                 std::to_string(minutes * 60), "-ar", "44100", "-ac", "2"};
                if (format == "mp3") make.insert(make.end(), {"-b:a", "128k"});
                make.insert(make.end(), {"-y", partial.string()});
                if (!require(run(make).status == 0, "could not write " + recording.string())) return 1;
                fs::rename(partial, recording);
            }
            const RunOutcome decode = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                                           recording.string(), "-ar", "16000", "-ac", "1", "-acodec", "pcm_f32le",
                                           "-f", "null", "-"});
            ScratchWatch watch({state / "runtime", state / "tmp"});
            const RunOutcome transcribe =
                run({options.cli, "transcribe", recording.string(), "--speaker-detection", "off", "--format",
                     "transcript"},
                    environment, (options.work / "last-run.log").string());
            const std::uint64_t scratch = watch.stop();
            std::printf("%-8d %-6s %10.2f %10.2f %12.2f %14.1f %10.1f %8d\n", minutes, format.c_str(),
                        transcribe.wallSeconds, decode.wallSeconds,
                        decode.wallSeconds > 0 ? transcribe.wallSeconds / decode.wallSeconds : 0.0,
                        double(transcribe.peakResidentKilobytes) / 1024.0, double(scratch) / (1024.0 * 1024.0),
                        transcribe.status);
            std::fflush(stdout);
        }
    }
    return 0;
}
