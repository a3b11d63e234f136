#include "platform/system/SystemInformation.hpp"

#include "base/ASCIIText.hpp"
#include "platform/fs/FileSystem.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <exception>

namespace platform {

namespace {

std::optional<std::string> readText(const char* path) {
    try {
        return platform::readFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Calls `line` with every line of `text`, without its line feed.
template <class Visit>
void forEachLine(std::string_view text, Visit&& line) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (!line(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

std::optional<std::uint64_t> leadingNumber(std::string_view text) {
    text = tolvane::trimmedASCII(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

std::uint64_t pageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

}  // namespace

std::optional<KernelIdentity> kernelIdentity() {
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    return KernelIdentity{names.release, names.machine};
}

std::optional<std::string> readOSRelease() {
    if (auto text = readText("/etc/os-release")) return text;
    return readText("/usr/lib/os-release");
}

std::optional<std::string> osReleaseValue(std::string_view osRelease, std::string_view key) {
    std::optional<std::string> found;
    forEachLine(osRelease, [&](std::string_view line) {
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') return true;
        std::string_view value = tolvane::trimmedASCII(line.substr(key.size() + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        found = std::string(value);
        return false;
    });
    return found;
}

std::optional<std::string> readDMIProductName() {
    const auto text = readText("/sys/class/dmi/id/product_name");
    if (!text) return std::nullopt;
    return std::string(tolvane::trimmedASCII(*text));
}

std::optional<std::string> readCPUInfo() { return readText("/proc/cpuinfo"); }

std::vector<std::string> cpuInfoValues(std::string_view cpuinfo, std::string_view key) {
    std::vector<std::string> values;
    forEachLine(cpuinfo, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && tolvane::trimmedASCII(line.substr(0, colon)) == key) {
            values.emplace_back(tolvane::trimmedASCII(line.substr(colon + 1)));
        }
        return true;
    });
    return values;
}

ProcessorCounts processorCounts() {
    return {.online = ::sysconf(_SC_NPROCESSORS_ONLN), .configured = ::sysconf(_SC_NPROCESSORS_CONF)};
}

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<std::uint64_t>(pages) * pageSize() : 0;
}

std::optional<std::uint64_t> residentMemoryBytes() {
    // "size resident shared …", in pages.
    const auto statm = readText("/proc/self/statm");
    if (!statm || pageSize() == 0) return std::nullopt;
    const std::string_view text = *statm;
    const auto space = text.find(' ');
    if (space == std::string_view::npos || !leadingNumber(text.substr(0, space))) return std::nullopt;
    const auto resident = leadingNumber(text.substr(space + 1));
    if (!resident) return std::nullopt;
    return *resident * pageSize();
}

std::optional<std::uint64_t> peakResidentMemoryBytes() {
    // "VmHWM:    123456 kB"
    const auto status = readText("/proc/self/status");
    if (!status) return std::nullopt;
    std::optional<std::uint64_t> peak;
    forEachLine(*status, [&](std::string_view line) {
        if (!line.starts_with("VmHWM:")) return true;
        if (const auto kilobytes = leadingNumber(line.substr(6))) peak = *kilobytes * 1024;
        return false;
    });
    return peak;
}

}  // namespace platform
