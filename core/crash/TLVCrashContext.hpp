#pragma once
// The process-wide crash context: the registered capture consumers, the
// engine attempt counter and a ring of the last 32 audio-engine breadcrumbs.
// Every function here is lock-free and allocation-free and may be called from
// a signal handler.

#include <cstddef>
#include <cstdint>

extern "C" {

// The next engine attempt number: 1, 2, 3, ...; 0 once the numbers no longer
// fit in 32 bits (and for the rest of the process).
std::uint64_t TLVNextCrashAttempt(void);

// Stores the registered-consumers mask (bit 0 dictation, bit 1 meeting);
// values of 4 and above store 0.
void TLVSetCrashRegisteredConsumers(std::uint32_t consumers);

// Stores a packed breadcrumb in the ring and returns it unchanged. A record
// that arrives while another is being written is dropped (and counted).
std::uint64_t TLVRecordCrashBreadcrumb(std::uint64_t packed);

// Writes the crash context block (identity lines, counters and the kept
// breadcrumbs, oldest first) into `buffer`, never more than `length` bytes
// and without a terminating NUL. Returns the number of bytes written.
std::size_t TLVCopyCrashContext(char* buffer, std::size_t length);

}  // extern "C"
