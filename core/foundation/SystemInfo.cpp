#include "core/foundation/SystemInfo.hpp"

#include "core/foundation/BuildIdentity.hpp"

#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include <array>
#include <fstream>
#include <sstream>

namespace tolvane {

namespace {

std::optional<std::string> readTextFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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

std::string stripQuotes(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::string SystemInfoDecodingError::description() const {
    if (case_ == "keyNotFound") return "The data couldn't be read because the key \"" + key_ + "\" is missing.";
    return "The data couldn't be read because the value of \"" + key_ + "\" is not a string.";
}

std::string SystemInfo::chipTypeFromCPUInfo(std::string_view cpuinfo) {
    std::size_t start = 0;
    while (start < cpuinfo.size()) {
        std::size_t end = cpuinfo.find('\n', start);
        if (end == std::string_view::npos) end = cpuinfo.size();
        const std::string_view line = cpuinfo.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && platform::trimmed(line.substr(0, colon)) == "model name") {
            return platform::trimmed(line.substr(colon + 1));
        }
        start = end + 1;
    }
    return "Unknown";
}

std::string SystemInfo::readChipType() {
    const auto cpuinfo = readTextFile("/proc/cpuinfo");
    if (!cpuinfo) return "Unknown";
    return chipTypeFromCPUInfo(*cpuinfo);
}

std::string SystemInfo::operatingSystemVersion(std::string_view osRelease, std::string_view kernelRelease) {
    std::istringstream lines{std::string(osRelease)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("VERSION_ID=", 0) == 0) {
            const std::string version = versionTriple(stripQuotes(platform::trimmed(line.substr(11))));
            if (!version.empty()) return version;
        }
    }
    const std::string kernel = versionTriple(kernelRelease);
    return kernel.empty() ? "0.0.0" : kernel;
}

SystemInfo SystemInfo::current() {
    const BuildIdentity identity = BuildIdentity::current();
    utsname names{};
    const std::string kernel = ::uname(&names) == 0 ? std::string(names.release) : std::string();
    const std::string osRelease = readTextFile("/etc/os-release").value_or("");
    return SystemInfo{identity.version,
                      identity.buildNumber,
                      identity.gitCommit,
                      identity.buildSource,
                      operatingSystemVersion(osRelease, kernel),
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
