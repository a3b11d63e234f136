#include "core/crash/TLVCrashSignalHandler.hpp"

#include "core/crash/TLVCrashContext.hpp"
#include "core/crash/TLVCrashInternal.hpp"
#include "platform/system/SystemInformation.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

using namespace tlv_internal;

namespace {

constexpr std::size_t reportBufferSize = 8192;
constexpr std::size_t stackSectionLimit = 8172;
constexpr int maxFrames = 64;
constexpr std::size_t altStackSize = 131072;

std::atomic<std::uint32_t> g_handler_installed{0};
std::atomic<std::uint32_t> g_handler_entered{0};

char g_crash_file_path[512] = {};
char g_app_version[64] = {};
char g_os_version[32] = {};
char g_mach_uuid[48] = {};
char g_aslr_slide[24] = {};
alignas(16) char g_alt_stack[altStackSize];
char g_report_buffer[reportBufferSize];
void* g_frames[maxFrames];

constexpr int handledSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGTRAP, SIGFPE};

const char* signalName(int signal) {
    switch (signal) {
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    default: return "UNKNOWN";
    }
}

[[noreturn]] void tlv_terminate_with_signal(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal);
}

int openRetrying(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes everything; false when a write fails or writes nothing.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The program counter of the interrupted code, when the context holds one.
bool programCounter(void* context, std::uint64_t& pc) {
    if (context == nullptr) {
        return false;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    pc = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    return true;
#elif defined(__aarch64__)
    pc = static_cast<std::uint64_t>(uc->uc_mcontext.pc);
    return true;
#else
    (void)uc;
    return false;
#endif
}

// The faulting address is only defined for signals the kernel raised for a
// fault (a positive code); for signals sent by a process the same field holds
// the sender's ids.
std::uint64_t faultAddress(int signal, const siginfo_t* info) {
    if (info == nullptr || info->si_code <= 0) {
        return 0;
    }
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
        return reinterpret_cast<std::uint64_t>(info->si_addr);
    default:
        return 0;
    }
}

void tlv_signal_handler(int signal, siginfo_t* info, void* context) {
    std::uint32_t expected = 0;
    if (!g_handler_entered.compare_exchange_strong(expected, 1)) {
        tlv_terminate_with_signal(signal);
    }

    const std::int64_t code = info != nullptr ? info->si_code : 0;
    const std::uint64_t address = faultAddress(signal, info);
    std::uint64_t pc = 0;
    const bool hasPC = programCounter(context, pc);

    char* const buffer = g_report_buffer;
    const std::size_t capacity = reportBufferSize;
    std::size_t position = 0;
    position = tlv_append_string(buffer, capacity, position, "crash_type: signal\nsignal: ");
    position = tlv_append_signed(buffer, capacity, position, signal);
    position = tlv_append_string(buffer, capacity, position, "\nname: ");
    position = tlv_append_string(buffer, capacity, position, signalName(signal));
    position = tlv_append_string(buffer, capacity, position, "\ntimestamp: ");
    position = tlv_append_signed(buffer, capacity, position, static_cast<std::int64_t>(::time(nullptr)));
    position = tlv_append_string(buffer, capacity, position, "\napp_ver: ");
    position = tlv_append_string(buffer, capacity, position, g_app_version);
    position = tlv_append_string(buffer, capacity, position, "\nos_ver: ");
    position = tlv_append_string(buffer, capacity, position, g_os_version);
    position = tlv_append_string(buffer, capacity, position, "\nuuid: ");
    position = tlv_append_string(buffer, capacity, position, g_mach_uuid);
    position = tlv_append_string(buffer, capacity, position, "\nslide: ");
    position = tlv_append_string(buffer, capacity, position, g_aslr_slide);
    position = tlv_append_string(buffer, capacity, position, "\nsi_code: ");
    position = tlv_append_signed(buffer, capacity, position, code);
    position = tlv_append_string(buffer, capacity, position, "\nfault_addr: 0x");
    position = tlv_append_hex_u64(buffer, capacity, position, address);
    position = tlv_append_string(buffer, capacity, position, "\n");
    if (hasPC) {
        position = tlv_append_string(buffer, capacity, position, "pc: 0x");
        position = tlv_append_hex_u64(buffer, capacity, position, pc);
        position = tlv_append_string(buffer, capacity, position, "\n");
    }
    position += TLVCopyCrashContext(buffer + position, capacity - position);

    int fd = openRetrying(g_crash_file_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        tlv_terminate_with_signal(signal);
    }
    if (!writeAll(fd, buffer, position)) {
        ::close(fd);
        tlv_terminate_with_signal(signal);
    }
    ::close(fd);

    const int frameCount = ::backtrace(g_frames, maxFrames);
    if (frameCount <= 0) {
        tlv_terminate_with_signal(signal);
    }
    position = tlv_append_string(buffer, capacity, 0, "--- stack ---\n");
    for (int i = 0; i < frameCount && position < stackSectionLimit; ++i) {
        position = tlv_append_string(buffer, capacity, position, "0x");
        position = tlv_append_hex_u64(buffer, capacity, position, reinterpret_cast<std::uint64_t>(g_frames[i]));
        position = tlv_append_string(buffer, capacity, position, "\n");
    }
    fd = openRetrying(g_crash_file_path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        writeAll(fd, buffer, position);
        ::close(fd);
    }
    tlv_terminate_with_signal(signal);
}

}  // namespace

extern "C" {

void TLVInstallCrashSignalHandler(const char* reportPath, const TLVCrashMetadata* metadata) {
    std::uint32_t expected = 0;
    if (!g_handler_installed.compare_exchange_strong(expected, 1)) {
        return;
    }
    tlv_copy_string(g_crash_file_path, sizeof g_crash_file_path, reportPath);
    const TLVCrashMetadata empty{};
    const TLVCrashMetadata& values = metadata != nullptr ? *metadata : empty;
    tlv_copy_string(g_app_version, sizeof g_app_version, values.appVersion);
    tlv_copy_string(g_os_version, sizeof g_os_version, values.osVersion);
    tlv_copy_string(g_mach_uuid, sizeof g_mach_uuid, values.imageUUID);
    tlv_copy_string(g_aslr_slide, sizeof g_aslr_slide, values.aslrSlide);
    tlv_copy_string(g_crash_id, sizeof g_crash_id, values.crashID);
    tlv_copy_string(g_crash_session, sizeof g_crash_session, values.crashSession);
    tlv_copy_string(g_os_build, sizeof g_os_build, values.osBuild);
    tlv_copy_string(g_cache_uuid, sizeof g_cache_uuid, values.sharedCacheUUID);
    tlv_copy_string(g_cache_slide, sizeof g_cache_slide, values.sharedCacheSlide);

    // The unwinder loads its library on first use; do that now, outside any
    // signal handler.
    ::backtrace(g_frames, maxFrames);

    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = altStackSize;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = tlv_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESETHAND | SA_ONSTACK;
    for (const int signal : handledSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

int TLVReadCrashSystemMetadata(TLVCrashSystemMetadata* metadata) {
    if (metadata == nullptr) {
        return 0;
    }
    std::memset(metadata, 0, sizeof *metadata);

    // BUILD_ID="..." of os-release, when the distribution sets one. Read at
    // install, outside any signal handler.
    try {
        if (const auto osRelease = platform::readOSRelease()) {
            if (const auto build = platform::osReleaseValue(*osRelease, "BUILD_ID")) {
                tlv_copy_string(metadata->osBuild, sizeof metadata->osBuild, build->c_str());
            }
        }
    } catch (...) {
        metadata->osBuild[0] = '\0';
    }
    metadata->osBuild[sizeof metadata->osBuild - 1] = '\0';
    return 0;
}

void TLVMarkCrashHandlerEntered(void) {
    std::uint32_t expected = 0;
    g_handler_entered.compare_exchange_strong(expected, 1);
}

}  // extern "C"
