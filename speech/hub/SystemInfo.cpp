#include "speech/hub/SystemInfo.hpp"

#include "platform/text/Text.hpp"
#include "speech/core/AppLogger.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sonarith {

namespace {

std::string readTextFile(const char* path) {
    std::ifstream in(path);
    if (!in) {
        return {};
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shortest decimal text of `value` with at most `digits` fraction digits.
std::string withFractionDigits(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    std::string result(text);
    if (result.find('.') != std::string::npos) {
        while (!result.empty() && result.back() == '0') {
            result.pop_back();
        }
        if (!result.empty() && result.back() == '.') {
            result.pop_back();
        }
    }
    return result;
}

}  // namespace

std::optional<std::string> SystemInfo::chipName(std::string_view cpuinfo) {
    static constexpr std::array<std::string_view, 5> keys = {"model name", "Hardware", "Model", "cpu model",
                                                             "Processor"};
    for (std::string_view wanted : keys) {
        std::size_t lineStart = 0;
        while (lineStart < cpuinfo.size()) {
            std::size_t lineEnd = cpuinfo.find('\n', lineStart);
            if (lineEnd == std::string_view::npos) {
                lineEnd = cpuinfo.size();
            }
            const std::string_view line = cpuinfo.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                continue;
            }
            if (platform::trimmed(line.substr(0, colon)) != wanted) {
                continue;
            }
            std::string value = platform::trimmed(line.substr(colon + 1));
            if (!value.empty()) {
                return value;
            }
        }
    }
    return std::nullopt;
}

std::string SystemInfo::memoryByteCountText(std::uint64_t bytes) {
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    static constexpr std::array<std::string_view, 5> units = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (unit + 1 < units.size() && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    const int digits = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    return withFractionDigits(value, digits) + " " + std::string(units[unit]);
}

SystemInfo::HostFacts SystemInfo::currentHostFacts() {
    HostFacts facts;
    struct utsname names {};
    if (::uname(&names) == 0) {
        facts.osVersion = names.release;
        facts.architecture = names.machine;
    }
    facts.chip = chipName(readTextFile("/proc/cpuinfo"));
    facts.activeProcessors = ::sysconf(_SC_NPROCESSORS_ONLN);
    facts.processors = ::sysconf(_SC_NPROCESSORS_CONF);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        facts.physicalMemoryBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
    return facts;
}

std::string SystemInfo::summary(const HostFacts& facts) {
    std::string text = "Linux " + facts.osVersion;
    text += ", arch=" + facts.architecture;
    text += ", chip=" + facts.chip.value_or("UnknownChip");
    text += ", cores=" + std::to_string(facts.activeProcessors) + "/" + std::to_string(facts.processors);
    text += ", mem=" + memoryByteCountText(facts.physicalMemoryBytes);
    text += facts.translated ? ", rosetta=true" : ", rosetta=false";
    return text;
}

std::string SystemInfo::summary() { return summary(currentHostFacts()); }

void SystemInfo::logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logOnce(logger); }

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() {
    const std::string statm = readTextFile("/proc/self/statm");
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    if (std::sscanf(statm.c_str(), "%" SCNu64 " %" SCNu64, &sizePages, &residentPages) != 2) {
        return std::nullopt;
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return std::nullopt;
    }
    return residentPages * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() {
    std::istringstream status(readTextFile("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::uint64_t kilobytes = 0;
            if (std::sscanf(line.c_str() + 6, "%" SCNu64, &kilobytes) == 1) {
                return kilobytes * 1024;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

SystemInfoReporter& SystemInfoReporter::shared() {
    // Never destroyed: background work may report during exit.
    static auto* reporter = new SystemInfoReporter;
    return *reporter;
}

void SystemInfoReporter::logOnce(const AppLogger& logger) {
    {
        std::lock_guard guard(mutex_);
        if (didLog_) {
            return;
        }
        didLog_ = true;
    }
    logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace sonarith
