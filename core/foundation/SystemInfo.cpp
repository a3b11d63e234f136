#include "core/foundation/SystemInfo.hpp"

#include "core/foundation/BuildIdentity.hpp"

#include "platform/system/SystemInformation.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace tolvane {

namespace {

// Leading decimal numbers separated by dots: "22.04" -> {22, 4}.
std::string versionTriple(std::string_view text) {
    std::array<long, 3> parts{0, 0, 0};
    std::size_t index = 0;
    std::size_t position = 0;
    bool any = false;
    while (index < parts.size() && position < text.size() && text[position] >= '0' && text[position] <= '9') {
        long value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            value = value * 10 + (text[position] - '0');
            if (value > 1'000'000) value = 1'000'000;
            ++position;
        }
        parts[index++] = value;
        any = true;
        if (position < text.size() && text[position] == '.') {
            ++position;
        } else {
            break;
        }
    }
    if (!any) return {};
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

}  // namespace

std::string SystemInfoDecodingError::description() const {
    if (case_ == "keyNotFound") return "The data couldn't be read because the key \"" + key_ + "\" is missing.";
    return "The data couldn't be read because the value of \"" + key_ + "\" is not a string.";
}

std::string SystemInfo::chipTypeFromCPUInfo(std::string_view cpuinfo) {
    auto names = platform::cpuInfoValues(cpuinfo, "model name");
    return names.empty() ? "Unknown" : std::move(names.front());
}

std::string SystemInfo::readChipType() {
    const auto cpuinfo = platform::readCPUInfo();
    if (!cpuinfo) return "Unknown";
    return chipTypeFromCPUInfo(*cpuinfo);
}

std::string SystemInfo::operatingSystemVersion(std::string_view osRelease, std::string_view kernelRelease) {
    if (const auto versionID = platform::osReleaseValue(osRelease, "VERSION_ID")) {
        const std::string version = versionTriple(*versionID);
        if (!version.empty()) return version;
    }
    const std::string kernel = versionTriple(kernelRelease);
    return kernel.empty() ? "0.0.0" : kernel;
}

SystemInfo SystemInfo::current() {
    const BuildIdentity identity = BuildIdentity::current();
    const auto kernel = platform::kernelIdentity();
    const std::string osRelease = platform::readOSRelease().value_or("");
    return SystemInfo{identity.version,
                      identity.buildNumber,
                      identity.gitCommit,
                      identity.buildSource,
                      operatingSystemVersion(osRelease, kernel ? kernel->release : std::string()),
                      readChipType()};
}

std::string SystemInfo::displaySummary() const {
    return "App Version: " + appVersion + " (" + buildNumber + ")\n" + "Git Commit:  " + gitCommit + "\n" +
           "Build Source: " + buildSource + "\n" + "macOS:       " + macOSVersion + "\n" + "Chip:        " + chipType;
}

nlohmann::json SystemInfo::toJSON() const {
    return nlohmann::json{{"appVersion", appVersion},   {"buildNumber", buildNumber},
                          {"gitCommit", gitCommit},     {"buildSource", buildSource},
                          {"macOSVersion", macOSVersion}, {"chipType", chipType}};
}

SystemInfo SystemInfo::fromJSON(const nlohmann::json& value) {
    const auto field = [&](const char* key) -> std::string {
        if (!value.is_object() || !value.contains(key)) throw SystemInfoDecodingError("keyNotFound", key);
        const auto& member = value.at(key);
        if (!member.is_string()) throw SystemInfoDecodingError("typeMismatch", key);
        return member.get<std::string>();
    };
    return SystemInfo{field("appVersion"), field("buildNumber"),  field("gitCommit"),
                      field("buildSource"), field("macOSVersion"), field("chipType")};
}

}  // namespace tolvane
