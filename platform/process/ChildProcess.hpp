#pragma once
// Child processes: started with posix_spawn from an explicit executable and an
// argument vector (never through a shell), awaited through a pidfd with a time
// limit and a stop token, with their pipes drained while waiting.
//
// A `ChildProcess` owns its child: destroying the handle of a child that still
// runs kills it (SIGKILL) and reaps it, so no zombie is ever left behind. Every
// descriptor the parent opens is close-on-exec, and the child starts with every
// descriptor above standard error closed.
//
// One thread at a time waits on a handle (`waitFor`, `wait`, `terminate`) and
// reads its results; `isRunning` and `sendSignal` may be called from any thread
// meanwhile. Output callbacks run on the waiting thread.

#include "platform/process/ProcessError.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace platform {

// Where the child's standard input comes from.
struct ProcessInput {
    enum class Kind { inherit, null, bytes };
    Kind kind = Kind::inherit;
    std::string data;  // for `bytes`: written to a pipe, which is closed afterwards

    static ProcessInput inherit() { return {}; }
    static ProcessInput null() { return {Kind::null, {}}; }
    static ProcessInput bytes(std::string data) { return {Kind::bytes, std::move(data)}; }
};

// Where the child's standard output or standard error goes.
struct ProcessOutput {
    enum class Kind { inherit, null, file, capture, lines, chunks };
    // Called on the waiting thread. `lines` delivers each line without its
    // "\n" (a last line without one is delivered at the end); `chunks`
    // delivers the bytes as they arrive.
    using Callback = std::function<void(std::string_view)>;

    // The most bytes `capture` keeps unless the caller gives a limit.
    static constexpr std::size_t defaultCaptureLimit = std::size_t{64} << 20;

    Kind kind = Kind::inherit;
    std::filesystem::path path;  // for `file`
    bool append = false;         // for `file`: append instead of truncating
    Callback callback;           // for `lines` and `chunks`
    std::size_t captureLimit = defaultCaptureLimit;  // for `capture`

    static ProcessOutput inherit() { return {}; }
    static ProcessOutput null() { return {Kind::null, {}, false, {}}; }
    // Created with mode 0600 when missing.
    static ProcessOutput file(std::filesystem::path path, bool append = false) {
        return {Kind::file, std::move(path), append, {}};
    }
    // Collected in memory; read with `ChildProcess::standardOutput()` / `standardError()`.
    // At most `limit` bytes are kept: the output goes on being read (the
    // child never stalls on a full pipe), the bytes past the limit are
    // dropped and the result's `standardOutputTruncated` /
    // `standardErrorTruncated` is set. Truncation rather than an error, so
    // that a chatty child still runs to its end and its exit status is known.
    static ProcessOutput capture(std::size_t limit = defaultCaptureLimit) {
        return {Kind::capture, {}, false, {}, limit};
    }
    static ProcessOutput lines(Callback callback) { return {Kind::lines, {}, false, std::move(callback)}; }
    static ProcessOutput chunks(Callback callback) { return {Kind::chunks, {}, false, std::move(callback)}; }
};

struct ProcessConfiguration {
    // The program to run. A relative path is taken against the parent's
    // current folder, not the child's working folder.
    std::filesystem::path executable;
    // The arguments after argv[0]; argv[0] is the executable path.
    std::vector<std::string> arguments;
    // The environment: inherited from this process when absent, else exactly this.
    std::optional<std::map<std::string, std::string>> environment;
    // Applied on top of the environment: a value sets, an absent value removes.
    std::map<std::string, std::optional<std::string>> environmentOverrides;
    // The child's working folder; the parent's when absent.
    std::optional<std::filesystem::path> workingDirectory;
    ProcessInput standardInput = ProcessInput::inherit();
    ProcessOutput standardOutput = ProcessOutput::inherit();
    ProcessOutput standardError = ProcessOutput::inherit();
    // The child leads a new process group (its id is the child's process id),
    // so that `signalProcessGroup` also reaches the processes it starts.
    bool ownProcessGroup = false;
};

// What ended a wait.
enum class WaitEvent { exited, timedOut, cancelled };

// The outcome of a finished run.
struct ProcessResult {
    std::optional<int> exitStatus;          // when the child exited normally
    std::optional<int> terminatingSignal;   // when a signal ended it
    bool timedOut = false;                  // the time limit passed and the child was stopped
    bool cancelled = false;                 // the stop token fired and the child was stopped (or never started)
    std::string standardOutput;             // captured output (for `ProcessOutput::capture`)
    std::string standardError;
    bool standardOutputTruncated = false;   // the capture limit dropped output
    bool standardErrorTruncated = false;

    // The child ran to its end by itself and exited with status 0.
    [[nodiscard]] bool succeeded() const { return !timedOut && !cancelled && exitStatus == 0; }
    // Throws `tolvane::CancellationError` when the run was cancelled.
    void throwIfCancelled() const;

    bool operator==(const ProcessResult&) const = default;
};

class ChildProcess {
public:
    // Starts the child. Throws `ProcessError` when it cannot be started.
    explicit ChildProcess(const ProcessConfiguration& configuration);
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child that still runs.
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const;

    // Whether the child has not ended yet. Safe from any thread.
    [[nodiscard]] bool isRunning() const;

    // Sends a signal to the child (through its pidfd, so never to a reused
    // process id). Returns false when the child has already ended. Safe from
    // any thread.
    bool sendSignal(int signal) const;

    // Sends a signal to every process of the child's group, for a child
    // started with `ownProcessGroup`; also after the child itself ended, as
    // long as its group has members. Returns false when nothing was signalled
    // (no own group, or the group is empty).
    bool signalProcessGroup(int signal) const;

    // Waits until the child ends, the time limit passes or `stopToken` is
    // stopped, whichever comes first, feeding standard input and draining the
    // output pipes meanwhile. When the child has ended it is reaped and
    // `exited` is returned, also when the stop was requested at the same time.
    // Never stops the child itself. No time limit means no limit; a limit of
    // zero or less only looks.
    WaitEvent waitFor(std::optional<std::chrono::milliseconds> timeLimit = std::nullopt,
                      std::stop_token stopToken = {});

    // Waits for the child's end without limit.
    void wait() { waitFor(); }

    // Stops the child: SIGTERM, then SIGKILL when it has not ended after
    // `killGracePeriod`, then waits for it and reaps it. Returns at once when
    // the child has already ended.
    void terminate(std::chrono::milliseconds killGracePeriod = std::chrono::seconds(2));

    // Whether the child has been reaped (a wait saw its end).
    [[nodiscard]] bool hasExited() const;
    [[nodiscard]] std::optional<int> exitStatus() const;
    [[nodiscard]] std::optional<int> terminatingSignal() const;
    // Output captured so far (see ProcessOutput::capture for the limit).
    [[nodiscard]] const std::string& standardOutput() const;
    [[nodiscard]] const std::string& standardError() const;

    // The result so far (no time-out or cancellation flags; the truncation flags are set).
    [[nodiscard]] ProcessResult result() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct RunOptions {
    std::optional<std::chrono::milliseconds> timeLimit;
    std::chrono::milliseconds killGracePeriod = std::chrono::seconds(2);
    std::stop_token stopToken;
};

// Starts the child and waits for it. On time-out or cancellation the child is
// stopped (SIGTERM, SIGKILL after the grace period) and reaped before the
// result returns with `timedOut` or `cancelled` set; a stop requested before
// the start starts nothing. Throws `ProcessError` when the child cannot start.
ProcessResult runProcess(const ProcessConfiguration& configuration, const RunOptions& options = {});

// Whether `path` names a regular file (after following links) that this
// process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// The first `<entry>/<name>` of the colon-separated search path that is an
// executable file; empty entries are skipped.
std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath);

// The value of PATH in this process's environment, or "/usr/bin:/bin" when unset.
std::string currentSearchPath();

}  // namespace platform
