#pragma once
// Facts about the machine and this process: the kernel's names, the operating
// system's release file, the processor description, processor counts and
// memory. Every call reads afresh. A fact that cannot be read is absent (or 0),
// never an error: callers decide what to show instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the kernel calls itself (uname).
struct KernelIdentity {
    std::string release;  // "6.1.0-18-amd64"
    std::string machine;  // "x86_64"
    bool operator==(const KernelIdentity&) const = default;
};
[[nodiscard]] std::optional<KernelIdentity> kernelIdentity();

// The text of the operating system's release file: /etc/os-release, else
// /usr/lib/os-release.
[[nodiscard]] std::optional<std::string> readOSRelease();
// The value of the first "KEY=value" line of an os-release text, without the
// blanks around it and without one pair of matching quotes.
[[nodiscard]] std::optional<std::string> osReleaseValue(std::string_view osRelease, std::string_view key);

// The machine's product name from the firmware tables
// (/sys/class/dmi/id/product_name), without the blanks around it; absent when
// the file cannot be read (no DMI tables, as on many ARM boards).
[[nodiscard]] std::optional<std::string> readDMIProductName();

// The text of /proc/cpuinfo.
[[nodiscard]] std::optional<std::string> readCPUInfo();
// The values of every "key : value" line of a /proc/cpuinfo text whose key is
// `key`, in order, without the blanks around them (an empty value included).
[[nodiscard]] std::vector<std::string> cpuInfoValues(std::string_view cpuinfo, std::string_view key);

struct ProcessorCounts {
    long online = 0;
    long configured = 0;
};
[[nodiscard]] ProcessorCounts processorCounts();

// The machine's physical memory; 0 when unknown.
[[nodiscard]] std::uint64_t physicalMemoryBytes();

// This process's resident memory now and at its peak.
[[nodiscard]] std::optional<std::uint64_t> residentMemoryBytes();
[[nodiscard]] std::optional<std::uint64_t> peakResidentMemoryBytes();

}  // namespace platform
