#include "platform/process/InterruptSignals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace platform {

namespace {

// What the handler may touch: plain atomics and a descriptor.
std::atomic<int> interruptWakeDescriptor{-1};
std::atomic<int> interruptReceived{0};
struct sigaction previousInterruptAction {};
struct sigaction previousTerminateAction {};

extern "C" void recordInterruptSignal(int signal) {
    const int savedErrno = errno;
    int expected = 0;
    (void)interruptReceived.compare_exchange_strong(expected, signal);
    const int fd = interruptWakeDescriptor.load();
    if (fd >= 0) {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

InterruptSignals::InterruptSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "Could not watch for interrupts");
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    interruptReceived.store(0);
    interruptWakeDescriptor.store(wakeWrite_);

    watcher_ = std::jthread([this](std::stop_token own) {
        std::stop_callback wake(own, [this] {
            const char byte = 0;
            (void)!::write(wakeWrite_, &byte, 1);
        });
        while (!own.stop_requested()) {
            pollfd entry{wakeRead_, POLLIN, 0};
            if (::poll(&entry, 1, -1) < 0 && errno != EINTR) break;
            char buffer[16];
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
            if (interruptReceived.load() != 0) stop_.request_stop();
        }
    });

    struct sigaction action {};
    action.sa_handler = recordInterruptSignal;
    sigemptyset(&action.sa_mask);
    // Once handled, the next one of the kind has its default effect.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    // A signal this process was started to ignore (nohup) stays ignored.
    for (const auto& [signal, previous] : {std::pair{SIGINT, &previousInterruptAction},
                                           std::pair{SIGTERM, &previousTerminateAction}}) {
        ::sigaction(signal, nullptr, previous);
        if (previous->sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
    }
}

InterruptSignals::~InterruptSignals() {
    ::sigaction(SIGINT, &previousInterruptAction, nullptr);
    ::sigaction(SIGTERM, &previousTerminateAction, nullptr);
    interruptWakeDescriptor.store(-1);
    watcher_.request_stop();
    watcher_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::optional<int> InterruptSignals::received() const {
    const int signal = interruptReceived.load();
    return signal == 0 ? std::nullopt : std::optional<int>(signal);
}

}  // namespace platform
