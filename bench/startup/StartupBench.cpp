// How long tolvane-cli takes to start, next to sqlite3 as the yardstick of a
// small program on the same machine: `tolvane-cli --version`,
// `tolvane-cli spec` and `sqlite3 --version`, each started and waited for
// once per iteration. At the end the ratios of the medians to those of
// `sqlite3 --version` are printed; the goal for `--version` is at most 1.5.
//
// The program measured is TOLVANE_CLI_PATH when set, else the tolvane-cli of
// this build tree; sqlite3 is looked up on PATH (Debian package sqlite3).
// Measure a release build: a sanitizer build says nothing about start-up.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string cliPath() {
    const char* path = std::getenv("TOLVANE_CLI_PATH");
    return path != nullptr && *path != '\0' ? std::string(path) : std::string(TOLVANE_CLI_DEFAULT_PATH);
}

struct RunTimes {
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user and system time of the child
};

// Starts `arguments` (looked up on PATH) with its output discarded and waits
// for it; none when it could not start or did not exit with 0.
std::optional<RunTimes> runOnce(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    const auto ended = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return RunTimes{std::chrono::duration<double>(ended - started).count(),
                    seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The time of an iteration is the child's processor time, which other work on
// a busy machine disturbs far less than the elapsed time (a counter).
void startCommand(benchmark::State& state, std::vector<std::string> arguments) {
    double wall = 0;
    for (auto _ : state) {
        const auto times = runOnce(arguments);
        if (!times) {
            state.SkipWithError(("could not run: " + arguments.front()).c_str());
            break;
        }
        state.SetIterationTime(times->cpuSeconds);
        wall += times->wallSeconds;
    }
    state.counters["elapsed_ms"] = benchmark::Counter(wall * 1e3, benchmark::Counter::kAvgIterations);
}

// The console report, followed by each command's median time as a multiple
// of that of `sqlite3 --version`.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.counters.at("elapsed_ms").value};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto yardstick = medians_.find("sqlite3 --version");
        if (yardstick == medians_.end() || yardstick->second.first <= 0) return;
        std::printf("\nMedian ratio to sqlite3 --version (goal for tolvane-cli --version: at most 1.5)\n");
        std::printf("  %-24s %12s %12s\n", "", "cpu time", "elapsed");
        for (const auto& [name, times] : medians_) {
            std::printf("  %-24s %12.2f %12.2f\n", name.c_str(), times.first / yardstick->second.first,
                        times.second / yardstick->second.second);
        }
    }

private:
    std::map<std::string, std::pair<double, double>> medians_;  // processor time, elapsed time
};

}  // namespace

int main(int argc, char** argv) {
    // The program under test keeps its state and log out of the user's folders.
    std::string state = (std::filesystem::temp_directory_path() / "tolvane-startup-XXXXXX").string();
    if (::mkdtemp(state.data()) == nullptr) return 1;
    ::setenv("TOLVANE_DEBUG_APP_STATE_DIR", state.c_str(), 1);
    ::setenv("TOLVANE_TELEMETRY", "0", 1);

    const std::string cli = cliPath();
    const std::pair<const char*, std::vector<std::string>> commands[] = {
        {"sqlite3 --version", {"sqlite3", "--version"}},
        {"tolvane-cli --version", {cli, "--version"}},
        {"tolvane-cli spec", {cli, "spec"}},
    };
    for (const auto& [name, arguments] : commands) {
        benchmark::RegisterBenchmark(name, startCommand, arguments)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(40)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    return 0;
}
