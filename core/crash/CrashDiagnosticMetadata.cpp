#include "core/crash/CrashDiagnosticMetadata.hpp"

#include "base/UUID.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace tolvane {

namespace {

bool isASCIIAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits only, no leading zero (except "0" itself), not above `limit`.
bool isCanonicalDecimal(std::string_view text, std::uint64_t limit) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= limit;
}

const std::string* find(const CrashDiagnosticMetadata::Fields& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

}  // namespace

CrashDiagnosticMetadata::CrashDiagnosticMetadata(const Fields& fields) {
    for (const char* key : {"crash_id", "crash_session", "shared_cache_uuid"}) {
        if (const auto* value = find(fields, key); value != nullptr && value->size() == 36) {
            if (const auto uuid = UUID::fromString(*value)) {
                props[key] = uuid->lowercasedString();
            }
        }
    }
    if (const auto* value = find(fields, "crash_os_build");
        value != nullptr && !value->empty() && value->size() <= 31) {
        bool valid = true;
        for (const char c : *value) {
            valid = valid && isASCIIAlphanumeric(c);
        }
        if (valid) {
            props["crash_os_build"] = *value;
        }
    }
    if (const auto* value = find(fields, "shared_cache_slide");
        value != nullptr && value->size() >= 3 && value->size() <= 18 && value->starts_with("0x")) {
        bool valid = true;
        std::string lowered = "0x";
        for (const char c : value->substr(2)) {
            valid = valid && isHexDigit(c);
            lowered += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (valid) {
            props["shared_cache_slide"] = lowered;
        }
    }

    const auto* version = find(fields, "crash_context_version");
    if (version == nullptr || *version != "1") {
        return;
    }
    props["crash_context_version"] = "1";

    if (const auto* value = find(fields, "crash_registered_consumers")) {
        static constexpr const char* names[] = {"none", "dictation", "meeting", "both"};
        if (value->size() == 1 && (*value)[0] >= '0' && (*value)[0] <= '3') {
            props["crash_registered_consumers"] = names[(*value)[0] - '0'];
        }
    }
    if (const auto* value = find(fields, "crash_breadcrumbs_dropped");
        value != nullptr && isCanonicalDecimal(*value, 4294967295ULL)) {
        props["crash_breadcrumbs_dropped"] = *value;
    }
    if (const auto* value = find(fields, "crash_breadcrumbs_incomplete");
        value != nullptr && isCanonicalDecimal(*value, 32)) {
        props["crash_breadcrumbs_incomplete"] = *value;
    }
}

}  // namespace tolvane
