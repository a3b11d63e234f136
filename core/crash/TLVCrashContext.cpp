#include "core/crash/TLVCrashContext.hpp"

#include "core/crash/TLVCrashInternal.hpp"

namespace tlv_internal {

std::atomic<std::uint32_t> g_registered_consumers{0};
std::atomic<std::uint64_t> g_attempt_counter{0};
std::atomic<std::uint32_t> g_attempts_exhausted{0};
std::atomic<std::uint32_t> g_breadcrumb_writer{0};
std::atomic<std::uint64_t> g_breadcrumb_sequence{0};
std::atomic<std::uint64_t> g_breadcrumb_dropped{0};
BreadcrumbSlot g_breadcrumbs[breadcrumbSlotCount] = {};

char g_crash_id[37] = {};
char g_crash_session[37] = {};
char g_os_build[32] = {};
char g_cache_uuid[37] = {};
char g_cache_slide[24] = {};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::size_t tlv_append_string(char* buffer, std::size_t capacity, std::size_t position, const char* text) {
    if (text == nullptr) {
        return position;
    }
    while (*text != '\0' && position < capacity) {
        buffer[position++] = *text++;
    }
    return position;
}

std::size_t tlv_append_unsigned(char* buffer, std::size_t capacity, std::size_t position, std::uint64_t value) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && position < capacity) {
        buffer[position++] = digits[--count];
    }
    return position;
}

std::size_t tlv_append_signed(char* buffer, std::size_t capacity, std::size_t position, std::int64_t value) {
    if (value < 0) {
        if (position < capacity) {
            buffer[position++] = '-';
        }
        // Negate in unsigned arithmetic so the smallest value works too.
        return tlv_append_unsigned(buffer, capacity, position, ~static_cast<std::uint64_t>(value) + 1);
    }
    return tlv_append_unsigned(buffer, capacity, position, static_cast<std::uint64_t>(value));
}

void tlv_copy_string(char* target, std::size_t size, const char* text) {
    std::size_t index = 0;
    if (text != nullptr) {
        while (index + 1 < size && text[index] != '\0') {
            target[index] = text[index];
            ++index;
        }
    }
    target[index] = '\0';
}

namespace {

constexpr std::uint64_t sequenceLimit = 9223372036854775807ULL;
constexpr std::uint64_t droppedCap = 4294967295ULL;

std::size_t appendIdentityLine(char* buffer, std::size_t capacity, std::size_t position, const char* key,
                               const char* value) {
    if (value[0] == '\0') {
        return position;
    }
    position = tlv_append_string(buffer, capacity, position, key);
    position = tlv_append_string(buffer, capacity, position, value);
    return tlv_append_string(buffer, capacity, position, "\n");
}

}  // namespace

}  // namespace tlv_internal

using namespace tlv_internal;

extern "C" {

std::size_t tlv_append_hex_u64(char* buffer, std::size_t capacity, std::size_t position, std::uint64_t value) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = hexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count > 0 && position < capacity) {
        buffer[position++] = digits[--count];
    }
    return position;
}

std::uint64_t TLVNextCrashAttempt(void) {
    if (g_attempts_exhausted.load() != 0) {
        return 0;
    }
    const std::uint64_t next = g_attempt_counter.fetch_add(1) + 1;
    if (next > 4294967295ULL) {
        g_attempts_exhausted.store(1);
        return 0;
    }
    return next;
}

void TLVSetCrashRegisteredConsumers(std::uint32_t consumers) {
    g_registered_consumers.store(consumers < 4 ? consumers : 0);
}

std::uint64_t TLVRecordCrashBreadcrumb(std::uint64_t packed) {
    if (g_breadcrumb_writer.exchange(1) != 0) {
        g_breadcrumb_dropped.fetch_add(1);
        return packed;
    }
    const std::uint64_t sequence = g_breadcrumb_sequence.load();
    if (sequence == sequenceLimit) {
        g_breadcrumb_dropped.fetch_add(1);
    } else {
        BreadcrumbSlot& slot = g_breadcrumbs[sequence % breadcrumbSlotCount];
        slot.sequence.store(0);
        slot.value.store(packed);
        slot.sequence.store(sequence + 1);
        g_breadcrumb_sequence.store(sequence + 1);
    }
    g_breadcrumb_writer.store(0);
    return packed;
}

std::size_t TLVCopyCrashContext(char* buffer, std::size_t length) {
    if (buffer == nullptr || length == 0) {
        return 0;
    }
    struct Kept {
        std::uint64_t sequence;
        std::uint64_t value;
    };
    Kept kept[breadcrumbSlotCount];
    std::size_t keptCount = 0;

    const std::uint64_t sequence = g_breadcrumb_sequence.load();
    const std::uint64_t count = sequence < breadcrumbSlotCount ? sequence : breadcrumbSlotCount;
    std::uint32_t incomplete = g_breadcrumb_writer.load() != 0 ? 1 : 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t index = sequence - count + k;
        BreadcrumbSlot& slot = g_breadcrumbs[index % breadcrumbSlotCount];
        const std::uint64_t before = slot.sequence.load();
        const std::uint64_t value = slot.value.load();
        const std::uint64_t after = slot.sequence.load();
        if (before == index + 1 && after == index + 1) {
            kept[keptCount++] = {index + 1, value};
        } else if (incomplete < breadcrumbSlotCount) {
            ++incomplete;
        }
    }

    std::uint64_t dropped = g_breadcrumb_dropped.load();
    if (dropped > droppedCap) {
        dropped = droppedCap;
    }

    std::size_t position = 0;
    position = appendIdentityLine(buffer, length, position, "crash_id: ", g_crash_id);
    position = appendIdentityLine(buffer, length, position, "crash_session: ", g_crash_session);
    position = appendIdentityLine(buffer, length, position, "crash_os_build: ", g_os_build);
    position = appendIdentityLine(buffer, length, position, "shared_cache_uuid: ", g_cache_uuid);
    position = appendIdentityLine(buffer, length, position, "shared_cache_slide: ", g_cache_slide);
    position = tlv_append_string(buffer, length, position, "crash_context_version: 1\ncrash_registered_consumers: ");
    position = tlv_append_unsigned(buffer, length, position, g_registered_consumers.load());
    position = tlv_append_string(buffer, length, position, "\ncrash_breadcrumbs_dropped: ");
    position = tlv_append_unsigned(buffer, length, position, dropped);
    position = tlv_append_string(buffer, length, position, "\ncrash_breadcrumbs_incomplete: ");
    position = tlv_append_unsigned(buffer, length, position, incomplete);
    position = tlv_append_string(buffer, length, position, "\n");
    for (std::size_t i = 0; i < keptCount; ++i) {
        position = tlv_append_string(buffer, length, position, "breadcrumb: ");
        position = tlv_append_unsigned(buffer, length, position, kept[i].sequence);
        position = tlv_append_string(buffer, length, position, ",0x");
        position = tlv_append_hex_u64(buffer, length, position, kept[i].value);
        position = tlv_append_string(buffer, length, position, "\n");
    }
    return position;
}

}  // extern "C"
