#include "core/media/BinaryBootstrap.hpp"

#include "core/media/BinaryBootstrapError.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace tolvane {

namespace {

std::vector<std::string_view> searchPathEntries(std::string_view path) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) entries.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::optional<std::string> searchPathFromProcess() {
    const char* value = std::getenv("PATH");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> BinaryBootstrap::resolveRuntimeFFmpegPath(const std::optional<std::string>& bundledFFmpegPath,
                                                                     const Environment& environment) {
    if (bundledFFmpegPath && platform::isExecutableFile(*bundledFFmpegPath)) return bundledFFmpegPath;
    if (auto it = environment.find(std::string(ffmpegPathEnvironmentKey)); it != environment.end()) {
        std::string explicitPath = platform::trimmed(it->second);
        if (!explicitPath.empty() && platform::isExecutableFile(explicitPath)) return explicitPath;
    }
    return findSystemFFmpeg(environment);
}

std::string BinaryBootstrap::requireRuntimeFFmpegPath() {
    auto path = resolveRuntimeFFmpegPath(AppPaths::bundledFFmpegPath(), processEnvironment());
    if (!path) throw BinaryBootstrapError::bundledFFmpegMissing();
    return *path;
}

std::string BinaryBootstrap::requireBundledFFmpegPath() {
    auto path = AppPaths::bundledFFmpegPath();
    if (!path) throw BinaryBootstrapError::bundledFFmpegMissing();
    return *path;
}

std::optional<std::string> BinaryBootstrap::findSystemFFmpeg(const Environment& environment) {
    std::optional<std::string> path;
    if (auto it = environment.find("PATH"); it != environment.end()) path = it->second;
    auto found = platform::findExecutable(ffmpegProgramName, extendedPATH(path));
    return found ? std::optional<std::string>(found->string()) : std::nullopt;
}

std::string BinaryBootstrap::extendedPATH(const std::optional<std::string>& path) {
    std::string result = path ? *path : std::string(defaultSearchPath);
    const std::vector<std::string_view> present = searchPathEntries(result);
    const std::array<std::string, 3> candidates = {AppPaths::binDir(), "/opt/homebrew/bin", "/usr/local/bin"};
    std::string added;
    for (const std::string& candidate : candidates) {
        if (std::find(present.begin(), present.end(), candidate) != present.end()) continue;
        added += ':';
        added += candidate;
    }
    return result + added;
}

bool BinaryBootstrap::isDynamicLoaderFailure(std::string_view output) {
    for (std::string_view marker : {"dyld", "Library not loaded", "error while loading shared libraries"}) {
        if (output.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::optional<std::string> BinaryBootstrap::dynamicLoaderRetryPath(std::string_view firstPath) {
    auto found = platform::findExecutable(ffmpegProgramName, extendedPATH(searchPathFromProcess()));
    if (!found || found->string() == firstPath) return std::nullopt;
    return found->string();
}

}  // namespace tolvane
