#pragma once
// The fatal-signal handler and its installer. Everything the handler needs is
// copied into fixed static buffers at install; the handler itself allocates
// nothing, takes no lock and writes its report with open/write/close.

#include <cstdint>

extern "C" {

// The values handed to the installer. A null pointer is an empty value; the
// installer copies every string.
struct TLVCrashMetadata {
    const char* appVersion;
    const char* osVersion;
    const char* imageUUID;        // identity of the main executable (from its ELF build id)
    const char* aslrSlide;        // load address of the main executable, "0x..."
    const char* crashID;
    const char* crashSession;
    const char* osBuild;
    const char* sharedCacheUUID;
    const char* sharedCacheSlide;
};

// System facts read once at install. An array that could not be filled holds
// the empty string.
struct TLVCrashSystemMetadata {
    char osBuild[32];
    char sharedCacheUUID[37];
    char sharedCacheSlide[24];
};

// Installs the handler for SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGTRAP and
// SIGFPE on an alternate stack. Works once per process; later calls change
// nothing. `reportPath` may be null (the handler then writes no report).
void TLVInstallCrashSignalHandler(const char* reportPath, const TLVCrashMetadata* metadata);

// Fills `metadata` (may be null). The OS build is the "BUILD_ID" of
// os-release when the system has one. Linux has no shared system-library
// cache, so its UUID and slide stay empty. Returns 0.
int TLVReadCrashSystemMetadata(TLVCrashSystemMetadata* metadata);

// Claims the report for the caller: a fatal signal that follows writes no
// second report and only terminates the process.
void TLVMarkCrashHandlerEntered(void);

}  // extern "C"
