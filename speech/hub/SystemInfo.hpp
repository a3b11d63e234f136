#pragma once
// Facts about the host for the package's logs: a one-line summary, logged
// once per process, and the process's resident memory.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sonarith {

class AppLogger;

class SystemInfo {
public:
    SystemInfo() = delete;

    // What the summary is built from.
    struct HostFacts {
        std::string osVersion;           // kernel release
        std::string architecture;        // machine name, such as "x86_64"
        std::optional<std::string> chip;  // processor name, when it can be read
        long activeProcessors = 0;
        long processors = 0;
        std::uint64_t physicalMemoryBytes = 0;
        bool translated = false;
    };

    // This build runs on Linux, not on a Mac.
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = false;

    // "Linux <release>, arch=<machine>, chip=<name>, cores=<active>/<all>,
    // mem=<memory>, rosetta=false".
    [[nodiscard]] static std::string summary();
    [[nodiscard]] static std::string summary(const HostFacts& facts);
    [[nodiscard]] static HostFacts currentHostFacts();

    // The processor name in /proc/cpuinfo text ("model name", else "Hardware",
    // else "Model", else "cpu model", else "Processor"); none when absent.
    [[nodiscard]] static std::optional<std::string> chipName(std::string_view cpuinfo);
    // A memory size in units of 1,024: "512 bytes", "12 KB", "1.5 MB", "15.54 GB".
    [[nodiscard]] static std::string memoryByteCountText(std::uint64_t bytes);

    // Logs "Host environment: " + summary at info level, once per process.
    static void logOnce(const AppLogger& logger);

    // Resident memory of this process now and at its peak; none when the
    // kernel's figures cannot be read.
    [[nodiscard]] static std::optional<std::uint64_t> currentResidentMemoryBytes();
    [[nodiscard]] static std::optional<std::uint64_t> peakResidentMemoryBytes();
};

// Makes sure the host line is logged once per process.
// Logs the host summary once per reporter; the shared reporter makes that
// once per process.
class SystemInfoReporter {
public:
    SystemInfoReporter() = default;
    static SystemInfoReporter& shared();
    void logOnce(const AppLogger& logger);

private:
    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace sonarith
