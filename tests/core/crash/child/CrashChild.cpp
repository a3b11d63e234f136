// Installs crash capture into the application-support folder given as the
// second argument, records a few breadcrumbs, then ends as the first argument
// asks: "segv" raises SIGSEGV, "fault" writes through a bad pointer,
// "exception" lets an exception escape, "exit" returns normally, "reinstall"
// calls the low-level installer again with other values and raises SIGSEGV.

#include "core/crash/CrashAudioContext.hpp"
#include "core/crash/CrashReporter.hpp"
#include "core/crash/TLVCrashContext.hpp"
#include "core/crash/TLVCrashSignalHandler.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

[[gnu::noinline]] void failDeepInside() {
    throw std::runtime_error("engine state lost\nwhile reading /home/someone/private.txt");
}

[[gnu::noinline]] void writeThrough(volatile int* pointer) {
    *pointer = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 64;
    }
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    tolvane::CrashReporterEnvironment environment;
    environment.appSupportDir = argv[2];
    environment.appVersion = "5.1.0";
    environment.osVersion = "Debian GNU/Linux 12";
    environment.processSessionID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    environment.sanitize = [](std::string_view text) {
        std::string result(text);
        if (const auto at = result.find("/home/"); at != std::string::npos) {
            result.replace(at, result.find('\n', at) == std::string::npos ? std::string::npos : result.find('\n', at) - at,
                           "<path>");
        }
        return result;
    };
    tolvane::CrashReporter::install(environment);
    tolvane::CrashReporter::install(environment);  // a second call changes nothing
    if (!tolvane::CrashReporter::installed()) {
        return 3;
    }

    tolvane::CrashAudioContext::setRegisteredConsumers(tolvane::CrashAudioContext::dictationConsumer);
    tolvane::CrashAudioContext::Record attempt;
    attempt.kind = tolvane::CrashAudioContext::Kind::attempt;
    attempt.transport = tolvane::CrashAudioContext::Transport::builtIn;
    attempt.attempt = static_cast<std::uint32_t>(TLVNextCrashAttempt());
    TLVRecordCrashBreadcrumb(attempt.packed());

    const std::string mode = argv[1];
    if (mode == "segv") {
        std::raise(SIGSEGV);
    } else if (mode == "fault") {
        // Read through a volatile so that the compiler does not see (and warn
        // about) the constant address.
        volatile std::uintptr_t unmapped = 0x10;
        writeThrough(reinterpret_cast<volatile int*>(unmapped));
    } else if (mode == "exception") {
        failDeepInside();
    } else if (mode == "reinstall") {
        const std::string otherPath = std::string(argv[2]) + "/other-report.txt";
        const TLVCrashMetadata other{"9.9.9", "other", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        TLVInstallCrashSignalHandler(otherPath.c_str(), &other);
        std::raise(SIGSEGV);
    } else if (mode == "exit") {
        return 0;
    }
    return 2;
}
