#include "whisper/quorvexcore/ProcessInfo.hpp"

#include <array>

#include "platform/system/SystemInformation.hpp"
#include "platform/text/Text.hpp"

namespace quorvexcore::ProcessInfo {

namespace {

// How a processor value is taken from /proc/cpuinfo.
enum class CPUInfoReading { firstValue, valueCount };

struct CPUInfoName {
    std::string_view name;
    std::string_view key;
    CPUInfoReading reading;
};

constexpr std::array cpuInfoNames{
    CPUInfoName{"machdep.cpu.brand_string", "model name", CPUInfoReading::firstValue},
    CPUInfoName{"machdep.cpu.vendor", "vendor_id", CPUInfoReading::firstValue},
    CPUInfoName{"machdep.cpu.family", "cpu family", CPUInfoReading::firstValue},
    CPUInfoName{"machdep.cpu.core_count", "cpu cores", CPUInfoReading::firstValue},
    CPUInfoName{"machdep.cpu.thread_count", "processor", CPUInfoReading::valueCount},
};

std::optional<std::string> rawSystemValue(std::string_view name, const SystemValueSource& source) {
    if (name == "hw.model") return source.productName ? source.productName() : std::nullopt;
    for (const auto& entry : cpuInfoNames) {
        if (entry.name != name) continue;
        const auto cpuInfo = source.cpuInfo ? source.cpuInfo() : std::nullopt;
        if (!cpuInfo) return std::nullopt;
        const auto values = platform::cpuInfoValues(*cpuInfo, entry.key);
        if (entry.reading == CPUInfoReading::valueCount) {
            return values.empty() ? std::nullopt : std::optional(std::to_string(values.size()));
        }
        return values.empty() ? std::nullopt : std::optional(values.front());
    }
    return std::nullopt;
}

}  // namespace

SystemValueSource systemValueSource() {
    return SystemValueSource{.productName = platform::readDMIProductName, .cpuInfo = platform::readCPUInfo};
}

std::string stringFromSysctl(std::string_view name, const SystemValueSource& source) {
    const auto value = rawSystemValue(name, source);
    if (!value) return {};
    std::string_view text = *value;
    text = text.substr(0, text.find('\0'));
    if (platform::isValidUTF8(text)) return std::string(text);
    return platform::toUTF8(platform::toUTF32(text));
}

std::string stringFromSysctl(std::string_view name) { return stringFromSysctl(name, systemValueSource()); }

const std::string& hwModel() {
    static const std::string value = stringFromSysctl("hw.model");
    return value;
}

const std::string& processor() {
    static const std::string value = stringFromSysctl("machdep.cpu.brand_string");
    return value;
}

const std::string& cores() {
    static const std::string value = stringFromSysctl("machdep.cpu.core_count");
    return value;
}

const std::string& threads() {
    static const std::string value = stringFromSysctl("machdep.cpu.thread_count");
    return value;
}

const std::string& vendor() {
    static const std::string value = stringFromSysctl("machdep.cpu.vendor");
    return value;
}

const std::string& family() {
    static const std::string value = stringFromSysctl("machdep.cpu.family");
    return value;
}

}  // namespace quorvexcore::ProcessInfo
