#include "speech/hub/SystemInfo.hpp"

#include "platform/system/SystemInformation.hpp"
#include "speech/core/AppLogger.hpp"

#include <array>
#include <cstdio>

namespace sonarith {

namespace {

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
    for (std::string_view key : keys) {
        for (std::string& value : platform::cpuInfoValues(cpuinfo, key)) {
            if (!value.empty()) {
                return std::move(value);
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
    if (const auto kernel = platform::kernelIdentity()) {
        facts.osVersion = kernel->release;
        facts.architecture = kernel->machine;
    }
    facts.chip = chipName(platform::readCPUInfo().value_or(""));
    const platform::ProcessorCounts processors = platform::processorCounts();
    facts.activeProcessors = processors.online;
    facts.processors = processors.configured;
    facts.physicalMemoryBytes = platform::physicalMemoryBytes();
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

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return platform::residentMemoryBytes(); }

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return platform::peakResidentMemoryBytes(); }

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
