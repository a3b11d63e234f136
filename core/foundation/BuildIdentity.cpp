#include "core/foundation/BuildIdentity.hpp"

#include "core/foundation/BuildInfo.hpp"

#include "platform/text/Text.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvane {

namespace {

// The program's arguments as the kernel recorded them.
std::vector<std::string> processArguments() {
    std::vector<std::string> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

// The folder of the running executable: what a bundle path is on Linux.
std::string processBundlePath() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error).string();
    return executable.parent_path().string();
}

std::optional<std::string> environmentValue(const Environment& environment, std::string_view name) {
    auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    std::string trimmed = platform::trimmed(it->second);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool pathContains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

BundleInfo BuildIdentity::mainBundleInfo() {
    BundleInfo info;
    const std::pair<std::string_view, const char*> values[] = {
        {"CFBundleShortVersionString", BuildInfo::version},
        {"CFBundleVersion", BuildInfo::buildNumber},
        {"TolvaneGitCommit", BuildInfo::gitCommit},
        {"TolvaneBuildDateUTC", BuildInfo::buildDateUTC},
        {"TolvaneBuildSource", BuildInfo::buildSource},
    };
    for (const auto& [key, value] : values) {
        if (value != nullptr && *value != '\0') info.emplace(std::string(key), std::string(value));
    }
    return info;
}

std::string BuildIdentity::read(const BundleInfo& info, std::string_view key, const std::string& fallback) {
    auto it = info.find(key);
    if (it == info.end()) return fallback;
    const auto* text = std::get_if<std::string>(&it->second);
    if (text == nullptr) return fallback;
    std::string trimmed = platform::trimmed(*text);
    return trimmed.empty() ? fallback : trimmed;
}

std::string BuildIdentity::derivedSource(std::string_view executablePath, std::string_view bundlePath) {
    if (pathContains(executablePath, "/.build/")) return std::string(packageBuildSource);
    if (bundlePath.starts_with("/Applications/")) return "applications-bundle";
    if (pathContains(bundlePath, "/dist/")) return "dist-bundle";
    if (bundlePath.ends_with(".app")) return "app-bundle";
    return "unknown";
}

BuildIdentity BuildIdentity::make(const BundleInfo& info, const Environment& environment,
                                  const std::vector<std::string>& arguments, const std::string& bundlePath) {
    BuildIdentity identity;
    identity.executablePath = arguments.empty() ? "unknown" : arguments.front();
    identity.bundlePath = bundlePath;
    identity.version = read(info, "CFBundleShortVersionString", "dev");
    identity.buildNumber = read(info, "CFBundleVersion", "dev");
    const auto withFallback = [&](std::string_view key, std::string_view variable, const std::string& last) {
        const std::string fromInfo = read(info, key, "");
        if (!fromInfo.empty()) return fromInfo;
        return environmentValue(environment, variable).value_or(last);
    };
    identity.gitCommit = withFallback("TolvaneGitCommit", "TOLVANE_GIT_COMMIT", "unknown");
    identity.buildDateUTC = withFallback("TolvaneBuildDateUTC", "TOLVANE_BUILD_DATE_UTC", "unknown");
    identity.buildSource = withFallback("TolvaneBuildSource", "TOLVANE_BUILD_SOURCE",
                                        derivedSource(identity.executablePath, identity.bundlePath));
    return identity;
}

BuildIdentity BuildIdentity::current() {
    return make(mainBundleInfo(), processEnvironment(), processArguments(), processBundlePath());
}

}  // namespace tolvane
