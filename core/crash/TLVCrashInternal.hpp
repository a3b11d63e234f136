#pragma once
// Internal to the crash-capture functions: the static crash context and the
// hand-written number formatting shared by the context copier and the signal
// handler. Every helper is async-signal-safe. Tests read and set the state
// directly to reach its limits.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tlv_internal {

inline constexpr std::size_t breadcrumbSlotCount = 32;

struct BreadcrumbSlot {
    std::atomic<std::uint64_t> sequence;
    std::atomic<std::uint64_t> value;
};

extern std::atomic<std::uint32_t> g_registered_consumers;
extern std::atomic<std::uint64_t> g_attempt_counter;
extern std::atomic<std::uint32_t> g_attempts_exhausted;
extern std::atomic<std::uint32_t> g_breadcrumb_writer;
extern std::atomic<std::uint64_t> g_breadcrumb_sequence;
extern std::atomic<std::uint64_t> g_breadcrumb_dropped;
extern BreadcrumbSlot g_breadcrumbs[breadcrumbSlotCount];

// Identity texts, written once by the installer.
extern char g_crash_id[37];
extern char g_crash_session[37];
extern char g_os_build[32];
extern char g_cache_uuid[37];
extern char g_cache_slide[24];

// Each appends to `buffer` of `capacity` bytes at `position`, stops at the
// end of the buffer and returns the new position. No NUL is written.
std::size_t tlv_append_string(char* buffer, std::size_t capacity, std::size_t position, const char* text);
std::size_t tlv_append_unsigned(char* buffer, std::size_t capacity, std::size_t position, std::uint64_t value);
std::size_t tlv_append_signed(char* buffer, std::size_t capacity, std::size_t position, std::int64_t value);

// Copies `text` (may be null) into `target` of `size` bytes: at most size - 1
// bytes, always NUL-terminated.
void tlv_copy_string(char* target, std::size_t size, const char* text);

}  // namespace tlv_internal

extern "C" {
// Lower-case hexadecimal without leading zeros ("0" for zero), cut at the
// capacity; returns the new position.
std::size_t tlv_append_hex_u64(char* buffer, std::size_t capacity, std::size_t position, std::uint64_t value);
}
