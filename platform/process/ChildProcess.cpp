#include "platform/process/ChildProcess.hpp"

#include "platform/fs/UniqueFd.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

[[noreturn]] void throwSystem(const std::filesystem::path& path, const char* what, int code) {
    throw ProcessError(ProcessError::Case::systemCallFailed, path, code, what);
}

// The child's ends are moved above standard error so that the dup2 onto 0, 1
// and 2 can never overwrite one another.
UniqueFd aboveStandardStreams(UniqueFd fd, const std::filesystem::path& path) {
    if (fd.get() > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) throwSystem(path, "duplicating a descriptor", errno);
    return UniqueFd(moved);
}

void setNonBlocking(int fd, const std::filesystem::path& path) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throwSystem(path, "configuring a pipe", errno);
    }
}

std::pair<UniqueFd, UniqueFd> makePipe(const std::filesystem::path& path) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throwSystem(path, "creating a pipe", errno);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

UniqueFd openNull(int flags, const std::filesystem::path& path) {
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) throwSystem(path, "opening /dev/null", errno);
    return UniqueFd(fd);
}

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        result.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return result;
}

std::vector<std::string> environmentEntries(const ProcessConfiguration& configuration) {
    std::map<std::string, std::string> variables =
        configuration.environment ? *configuration.environment : currentEnvironment();
    for (const auto& [name, value] : configuration.environmentOverrides) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> entries;
    entries.reserve(variables.size());
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointerVector(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end this
// process: the signal is blocked on this thread for the call and a SIGPIPE
// raised by it is consumed.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    ssize_t written = ::write(fd, data, size);
    int savedErrno = errno;
    if (written < 0 && savedErrno == EPIPE && !alreadyPending) {
        struct timespec zero {};
        while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return written;
}

struct OutputPipe {
    UniqueFd fd;
    ProcessOutput::Kind kind = ProcessOutput::Kind::inherit;
    ProcessOutput::Callback callback;
    std::string* capture = nullptr;
    std::size_t captureLimit = 0;
    bool* truncated = nullptr;
    std::string pendingLine;

    void deliver(std::string_view data) {
        switch (kind) {
            case ProcessOutput::Kind::capture: {
                // Past the limit the pipe is still drained, so the child never
                // blocks on it, but the bytes are dropped.
                const std::size_t room = captureLimit - std::min(captureLimit, capture->size());
                if (data.size() > room) *truncated = true;
                capture->append(data.substr(0, room));
                break;
            }
            case ProcessOutput::Kind::chunks:
                if (callback) callback(data);
                break;
            case ProcessOutput::Kind::lines: {
                // Deliver complete lines; keep the unfinished tail.
                std::size_t scanFrom = pendingLine.size();
                pendingLine.append(data);
                std::size_t start = 0;
                std::size_t newline;
                while ((newline = pendingLine.find('\n', scanFrom)) != std::string::npos) {
                    if (callback) callback(std::string_view(pendingLine).substr(start, newline - start));
                    start = newline + 1;
                    scanFrom = start;
                }
                pendingLine.erase(0, start);
                break;
            }
            default:
                break;
        }
    }

    void finish() {
        fd.reset();
        if (kind == ProcessOutput::Kind::lines && !pendingLine.empty()) {
            std::string last = std::move(pendingLine);
            pendingLine.clear();
            if (callback) callback(last);
        }
    }

    // Reads what the pipe holds now. Returns false once the pipe is closed.
    bool readAvailable(bool untilEmpty) {
        if (!fd) return false;
        std::array<char, kReadBufferSize> buffer;
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                deliver(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                if (!untilEmpty) return true;
                continue;
            }
            if (n == 0) {
                finish();
                return false;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            finish();
            return false;
        }
    }
};

}  // namespace

void ProcessResult::throwIfCancelled() const {
    if (cancelled) throw tolvane::CancellationError();
}

struct ChildProcess::State {
    std::filesystem::path executable;
    pid_t pid = -1;
    bool ownProcessGroup = false;
    UniqueFd pidfd;
    std::atomic<bool> reaped{false};
    std::optional<int> exitStatus;
    std::optional<int> terminatingSignal;

    UniqueFd stdinFd;
    std::string stdinData;
    std::size_t stdinOffset = 0;

    std::string capturedOutput;
    std::string capturedError;
    bool outputTruncated = false;
    bool errorTruncated = false;
    OutputPipe output;
    OutputPipe error;

    ~State() {
        stdinFd.reset();
        output.fd.reset();
        error.fd.reset();
        if (pid > 0 && !reaped.load()) {
            sendSignal(SIGKILL);
            reapBlocking();
        }
    }

    bool sendSignal(int signal) const {
        if (reaped.load() || !pidfd) return false;
        return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
    }

    void reapBlocking() {
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            if (info.si_code == CLD_EXITED) {
                exitStatus = info.si_status;
            } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
                terminatingSignal = info.si_status;
            }
        }
        // ECHILD: someone else reaped it (SIGCHLD ignored); the status is unknown.
        reaped.store(true);
    }

    void feedInput() {
        while (stdinFd) {
            if (stdinOffset >= stdinData.size()) {
                stdinFd.reset();
                return;
            }
            std::size_t chunk = std::min<std::size_t>(stdinData.size() - stdinOffset, kReadBufferSize);
            ssize_t n = writeWithoutSigpipe(stdinFd.get(), stdinData.data() + stdinOffset, chunk);
            if (n > 0) {
                stdinOffset += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // EPIPE or another failure: the child no longer reads.
            stdinFd.reset();
            return;
        }
    }

    void finishAfterExit() {
        reapBlocking();
        // The child has ended: what it wrote is in the pipes now. Whatever a
        // grandchild that kept the pipe open writes later is not waited for.
        output.readAvailable(true);
        error.readAvailable(true);
        output.finish();
        error.finish();
        stdinFd.reset();
    }
};

ChildProcess::ChildProcess(const ProcessConfiguration& configuration) : state_(std::make_unique<State>()) {
    namespace fs = std::filesystem;
    const fs::path& executable = configuration.executable;
    state_->executable = executable;

    struct stat st {};
    if (executable.empty() || ::stat(executable.c_str(), &st) != 0) {
        throw ProcessError(ProcessError::Case::executableNotFound, executable, 0);
    }
    if (!isExecutableFile(executable)) {
        throw ProcessError(ProcessError::Case::notExecutable, executable, 0);
    }
    // posix_spawn resolves a relative path after the chdir: make it absolute first.
    std::error_code ec;
    fs::path absoluteExecutable = fs::absolute(executable, ec);
    if (ec) absoluteExecutable = executable;

    if (configuration.workingDirectory) {
        struct stat dirStat {};
        if (::stat(configuration.workingDirectory->c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
            throw ProcessError(ProcessError::Case::launchFailed, executable, 0,
                               "the working folder " + configuration.workingDirectory->string() +
                                   " does not exist");
        }
    }

    // Child ends (closed here after the spawn) and parent ends.
    UniqueFd childIn, childOut, childErr;
    UniqueFd parentIn, parentOut, parentErr;

    switch (configuration.standardInput.kind) {
        case ProcessInput::Kind::inherit:
            break;
        case ProcessInput::Kind::null:
            childIn = openNull(O_RDONLY, executable);
            break;
        case ProcessInput::Kind::bytes: {
            auto [r, w] = makePipe(executable);
            childIn = std::move(r);
            parentIn = std::move(w);
            setNonBlocking(parentIn.get(), executable);
            break;
        }
    }

    auto prepareOutput = [&](const ProcessOutput& spec, UniqueFd& child, UniqueFd& parent) {
        switch (spec.kind) {
            case ProcessOutput::Kind::inherit:
                break;
            case ProcessOutput::Kind::null:
                child = openNull(O_WRONLY, executable);
                break;
            case ProcessOutput::Kind::file: {
                int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (spec.append ? O_APPEND : O_TRUNC);
                int fd = ::open(spec.path.c_str(), flags, 0600);
                if (fd < 0) throw ProcessError(ProcessError::Case::outputFileFailed, spec.path, errno);
                child = UniqueFd(fd);
                break;
            }
            case ProcessOutput::Kind::capture:
            case ProcessOutput::Kind::lines:
            case ProcessOutput::Kind::chunks: {
                auto [r, w] = makePipe(executable);
                child = std::move(w);
                parent = std::move(r);
                setNonBlocking(parent.get(), executable);
                break;
            }
        }
    };
    prepareOutput(configuration.standardOutput, childOut, parentOut);
    prepareOutput(configuration.standardError, childErr, parentErr);

    if (childIn.get() >= 0) childIn = aboveStandardStreams(std::move(childIn), executable);
    if (childOut.get() >= 0) childOut = aboveStandardStreams(std::move(childOut), executable);
    if (childErr.get() >= 0) childErr = aboveStandardStreams(std::move(childErr), executable);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(actions);
            posix_spawnattr_destroy(attributes);
        }
    } cleanup{&actions, &attributes};

    int rc = 0;
    auto check = [&](int result) {
        if (result != 0 && rc == 0) rc = result;
    };
    if (childIn.get() >= 0) check(posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO));
    if (childOut.get() >= 0) check(posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO));
    if (childErr.get() >= 0) check(posix_spawn_file_actions_adddup2(&actions, childErr.get(), STDERR_FILENO));
    if (configuration.workingDirectory) {
        check(posix_spawn_file_actions_addchdir_np(&actions, configuration.workingDirectory->c_str()));
    }
    // Nothing of this process beyond the three standard streams reaches the child.
    check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));

    // The child starts with no blocked signals and default dispositions, whatever
    // this process blocks or ignores (SIGPIPE in particular).
    sigset_t emptySet;
    sigemptyset(&emptySet);
    sigset_t defaultSet;
    sigfillset(&defaultSet);
    sigdelset(&defaultSet, SIGKILL);
    sigdelset(&defaultSet, SIGSTOP);
    check(posix_spawnattr_setsigmask(&attributes, &emptySet));
    check(posix_spawnattr_setsigdefault(&attributes, &defaultSet));
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (configuration.ownProcessGroup) {
        check(posix_spawnattr_setpgroup(&attributes, 0));
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
    }
    check(posix_spawnattr_setflags(&attributes, spawnFlags));
    if (rc != 0) throw ProcessError(ProcessError::Case::launchFailed, executable, rc);

    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(configuration.arguments.size() + 1);
    // argv[0] keeps the path as the caller gave it.
    argumentStrings.push_back(executable.string());
    argumentStrings.insert(argumentStrings.end(), configuration.arguments.begin(), configuration.arguments.end());
    std::vector<std::string> environmentStrings = environmentEntries(configuration);
    std::vector<char*> argv = pointerVector(argumentStrings);
    std::vector<char*> envp = pointerVector(environmentStrings);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, absoluteExecutable.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc != 0) throw ProcessError(ProcessError::Case::launchFailed, executable, rc);
    state_->pid = pid;
    state_->ownProcessGroup = configuration.ownProcessGroup;

    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        int code = errno;
        ::kill(pid, SIGKILL);
        state_->reapBlocking();
        throwSystem(executable, "opening a process descriptor", code);
    }
    // pidfd_open always sets close-on-exec.
    state_->pidfd = std::move(pidfd);

    state_->stdinFd = std::move(parentIn);
    state_->stdinData = configuration.standardInput.data;
    state_->output.fd = std::move(parentOut);
    state_->output.kind = configuration.standardOutput.kind;
    state_->output.callback = configuration.standardOutput.callback;
    state_->output.capture = &state_->capturedOutput;
    state_->output.captureLimit = configuration.standardOutput.captureLimit;
    state_->output.truncated = &state_->outputTruncated;
    state_->error.fd = std::move(parentErr);
    state_->error.kind = configuration.standardError.kind;
    state_->error.callback = configuration.standardError.callback;
    state_->error.capture = &state_->capturedError;
    state_->error.captureLimit = configuration.standardError.captureLimit;
    state_->error.truncated = &state_->errorTruncated;
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

bool ChildProcess::isRunning() const {
    if (!state_ || state_->reaped.load()) return false;
    struct pollfd p {
        state_->pidfd.get(), POLLIN, 0
    };
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == 0;
}

bool ChildProcess::sendSignal(int signal) const { return state_ && state_->sendSignal(signal); }

bool ChildProcess::signalProcessGroup(int signal) const {
    if (!state_ || !state_->ownProcessGroup || state_->pid <= 0) return false;
    return ::kill(-state_->pid, signal) == 0;
}

WaitEvent ChildProcess::waitFor(std::optional<std::chrono::milliseconds> timeLimit, std::stop_token stopToken) {
    using Clock = std::chrono::steady_clock;
    State& s = *state_;
    if (s.reaped.load()) return WaitEvent::exited;

    // Without a time limit the deadline is never reached.
    const bool limited = timeLimit.has_value();
    const Clock::time_point deadline = limited ? Clock::now() + *timeLimit : Clock::time_point::max();

    // A stop request wakes the poll through an eventfd.
    UniqueFd wake;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stopToken.stop_possible()) {
        int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (efd < 0) throwSystem(s.executable, "creating an event descriptor", errno);
        wake = UniqueFd(efd);
        onStop.emplace(stopToken, std::function<void()>([fd = efd] {
                           std::uint64_t one = 1;
                           [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                       }));
    }

    s.feedInput();
    for (;;) {
        std::array<struct pollfd, 5> fds{};
        std::size_t count = 0;
        auto add = [&](const UniqueFd& fd, short events) -> int {
            if (!fd) return -1;
            fds[count] = {fd.get(), events, 0};
            return static_cast<int>(count++);
        };
        const int pidIndex = add(s.pidfd, POLLIN);
        const int outIndex = add(s.output.fd, POLLIN);
        const int errIndex = add(s.error.fd, POLLIN);
        const int inIndex = add(s.stdinFd, POLLOUT);
        const int wakeIndex = add(wake, POLLIN);

        int timeoutMs = -1;
        if (limited) {
            auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(remaining, 0, 24LL * 3600 * 1000));
        }
        int n = ::poll(fds.data(), count, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystem(s.executable, "waiting for the program", errno);
        }
        auto ready = [&](int index) { return index >= 0 && fds[static_cast<std::size_t>(index)].revents != 0; };

        if (ready(outIndex)) s.output.readAvailable(false);
        if (ready(errIndex)) s.error.readAvailable(false);
        if (ready(inIndex)) s.feedInput();
        if (ready(pidIndex)) {
            s.finishAfterExit();
            return WaitEvent::exited;
        }
        if (wakeIndex >= 0 && stopToken.stop_requested()) return WaitEvent::cancelled;
        if (limited && Clock::now() >= deadline) return WaitEvent::timedOut;
    }
}

void ChildProcess::terminate(std::chrono::milliseconds killGracePeriod) {
    if (!state_ || state_->reaped.load()) return;
    state_->sendSignal(SIGTERM);
    if (waitFor(killGracePeriod) == WaitEvent::exited) return;
    state_->sendSignal(SIGKILL);
    waitFor();
}

bool ChildProcess::hasExited() const { return state_ && state_->reaped.load(); }
std::optional<int> ChildProcess::exitStatus() const { return state_->exitStatus; }
std::optional<int> ChildProcess::terminatingSignal() const { return state_->terminatingSignal; }
const std::string& ChildProcess::standardOutput() const { return state_->capturedOutput; }
const std::string& ChildProcess::standardError() const { return state_->capturedError; }

ProcessResult ChildProcess::result() const {
    ProcessResult r;
    r.exitStatus = state_->exitStatus;
    r.terminatingSignal = state_->terminatingSignal;
    r.standardOutput = state_->capturedOutput;
    r.standardError = state_->capturedError;
    r.standardOutputTruncated = state_->outputTruncated;
    r.standardErrorTruncated = state_->errorTruncated;
    return r;
}

ProcessResult runProcess(const ProcessConfiguration& configuration, const RunOptions& options) {
    if (options.stopToken.stop_requested()) {
        ProcessResult r;
        r.cancelled = true;
        return r;
    }
    ChildProcess child(configuration);
    WaitEvent event = child.waitFor(options.timeLimit, options.stopToken);
    if (event != WaitEvent::exited) child.terminate(options.killGracePeriod);
    ProcessResult r = child.result();
    r.timedOut = event == WaitEvent::timedOut;
    r.cancelled = event == WaitEvent::cancelled;
    return r;
}

bool isExecutableFile(const std::filesystem::path& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath) {
    if (name.empty()) return std::nullopt;
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        std::string_view entry = searchPath.substr(start, end - start);
        if (!entry.empty()) {
            std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / std::string(name);
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string currentSearchPath() {
    const char* value = std::getenv("PATH");
    return value ? std::string(value) : std::string("/usr/bin:/bin");
}

}  // namespace platform
