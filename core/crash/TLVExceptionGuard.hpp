#pragma once
// The exception guard: runs a function and turns an exception it throws into
// an error record instead of letting it cross a flat interface.

#include <cstddef>

extern "C" {

// The error domain of exceptions caught by TLVTryBlock.
extern const char* const TLVPlatformExceptionErrorDomain;

// A caught exception. Texts are NUL-terminated and cut to their arrays.
struct TLVPlatformExceptionError {
    const char* domain;            // TLVPlatformExceptionErrorDomain
    int code;                      // always 0
    char name[256];                // the exception's type name, or "std::exception" when unknown
    char reason[1024];             // its what() text, or "(no reason)"
    char localizedDescription[1282];  // "name: reason"
};

// Calls `block(context)`. Returns true when it returned; false when it threw,
// after filling `error` (when not null). Forced unwinding (thread
// cancellation) is never caught.
bool TLVTryBlock(void (*block)(void* context), void* context, TLVPlatformExceptionError* error);

}  // extern "C"
