#pragma once
// The validated identity and counter keys of a stored crash report, sent with
// the crash telemetry event.

#include <map>
#include <string>

namespace tolvane {

struct CrashDiagnosticMetadata {
    using Fields = std::map<std::string, std::string>;

    // Only validated keys: "crash_id", "crash_session", "shared_cache_uuid"
    // (lower-case UUIDs), "crash_os_build", "shared_cache_slide",
    // "crash_context_version", "crash_registered_consumers" ("none",
    // "dictation", "meeting", "both"), "crash_breadcrumbs_dropped",
    // "crash_breadcrumbs_incomplete".
    std::map<std::string, std::string> props;

    CrashDiagnosticMetadata() = default;
    // Never fails; values that do not validate are left out. Without
    // "crash_context_version" 1 only the identity keys are read.
    explicit CrashDiagnosticMetadata(const Fields& fields);

    bool operator==(const CrashDiagnosticMetadata&) const = default;
};

}  // namespace tolvane
