#pragma once
// The crash context recovered from a stored report: its metadata, its crash
// time and its validated breadcrumbs, rendered as one diagnostics log line.

#include "core/crash/CrashDiagnosticMetadata.hpp"
#include "base/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct CrashContextArchive {
    struct Breadcrumb {
        std::uint64_t sequence = 0;
        std::uint64_t packed = 0;
        bool operator==(const Breadcrumb&) const = default;
    };

    // The diagnostics log must be rotated before a line would carry it past
    // this size; persisting never rotates.
    static constexpr std::uint64_t diagnosticLogMaxBytes = 5'000'000;

    // Thrown when appending would carry the diagnostics log past its limit.
    class LogWriteError : public Error {
    public:
        [[nodiscard]] std::string description() const override;
        [[nodiscard]] std::string typeName() const override { return "LogWriteError"; }
        [[nodiscard]] std::string caseName() const override { return "rotationRequiresBackground"; }
    };

    CrashDiagnosticMetadata metadata;
    std::optional<std::uint64_t> timestamp;
    std::vector<Breadcrumb> breadcrumbs;

    // None unless the fields carry "crash_context_version" 1 and at least one
    // of the first 32 breadcrumb lines ("sequence,0xpacked") is valid.
    [[nodiscard]] static std::optional<CrashContextArchive> make(const CrashDiagnosticMetadata::Fields& fields,
                                                                 const std::vector<std::string>& breadcrumbLines);

    // "crash_context_recovered key=value ... crash_timestamp=... crash_record_count=N crash_records=seq:0x..;..."
    [[nodiscard]] std::string message() const;

    // Appends `message` as one encoded line to the diagnostics log at `url`
    // under its lock file ("<url>.lock", never waited for). Throws the
    // file system's error, `LogWriteError` past the size limit.
    void persist(const std::filesystem::path& url, std::string_view processSessionID) const;

    bool operator==(const CrashContextArchive&) const = default;
};

}  // namespace tolvane
