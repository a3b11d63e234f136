#include "core/media/BinaryBootstrap.hpp"

#include "base/UTF8.hpp"
#include "base/UUID.hpp"
#include "core/media/BinaryBootstrapError.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/SystemError.hpp"
#include "platform/net/URL.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view invalidDownloadURLMessage = "Invalid yt-dlp download URL";

// Removes a file when the scope ends, ignoring failures.
class BootstrapRemoveOnExit {
public:
    explicit BootstrapRemoveOnExit(fs::path path) : path_(std::move(path)) {}
    ~BootstrapRemoveOnExit() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    BootstrapRemoveOnExit(const BootstrapRemoveOnExit&) = delete;
    BootstrapRemoveOnExit& operator=(const BootstrapRemoveOnExit&) = delete;

private:
    fs::path path_;
};

// A release address of the configured host: https, or plain http only to
// this machine (a test or mirror on the loopback interface). Anything else
// could let a network attacker swap both the program and its checksum.
std::optional<std::string> releaseAddress(std::string_view baseURL, std::string_view name) {
    std::string base(baseURL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto url = platform::URL::parseEncoded(base + std::string(BinaryBootstrap::releaseDownloadPath) +
                                                 std::string(name));
    if (!url || !platform::isSecureOrLoopback(*url)) return std::nullopt;
    return url->string();
}

platform::HttpRequest releaseRequest(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.refusesInsecureRedirects = true;
    return request;
}

std::string httpStatusMessage(int status, const std::string& url) {
    return "HTTP " + std::to_string(status) + " from " + url;
}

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

std::string BinaryBootstrap::ytDlpSearchPath(const std::optional<std::string>& path) {
    const std::string base = path ? *path : std::string(defaultSearchPath);
    const std::vector<std::string_view> present = searchPathEntries(base);
    const std::array<std::string, 3> candidates = {AppPaths::binDir(), "/opt/homebrew/bin", "/usr/local/bin"};
    std::string result;
    for (const std::string& candidate : candidates) {
        if (std::find(present.begin(), present.end(), candidate) != present.end()) continue;
        result += candidate;
        result += ':';
    }
    if (result.empty()) return base;
    return result + base;
}

// ---------------------------------------------------------------- yt-dlp provisioning

BinaryBootstrap::BinaryBootstrap() : BinaryBootstrap(Dependencies{}) {}

BinaryBootstrap::BinaryBootstrap(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    Dependencies& d = dependencies_;
    if (!d.defaults) d.defaults = AppPaths::current().standardDefaults();
    if (!d.now) d.now = [] { return Date::now(); };
    if (!d.ensureDirectories) d.ensureDirectories = [] { AppPaths::ensureDirectories(); };
    if (!d.ytDlpBinaryPath) d.ytDlpBinaryPath = [] { return AppPaths::ytDlpBinaryPath(); };
    if (!d.bundledYtDlpPath) d.bundledYtDlpPath = [] { return AppPaths::bundledYtDlpPath(); };
    if (!d.tempDirPath) d.tempDirPath = [] { return AppPaths::tempDir(); };
    if (d.releaseBaseURL.empty()) d.releaseBaseURL = releaseBaseURL(processEnvironment());
    if (!d.maximumExecutableBytes) d.maximumExecutableBytes = BinaryBootstrap::maximumExecutableBytes;
}

std::string BinaryBootstrap::releaseBaseURL(const Environment& environment) {
    if (auto it = environment.find(std::string(releaseURLEnvironmentKey)); it != environment.end()) {
        std::string value = platform::trimmed(it->second);
        if (!value.empty()) return value;
    }
    return std::string(defaultReleaseBaseURL);
}

platform::HttpClient& BinaryBootstrap::session() const {
    return dependencies_.session ? *dependencies_.session : platform::HttpClient::shared();
}

std::string BinaryBootstrap::ensureYtDlpAvailable(bool allowNetworkUpdate, std::stop_token stopToken) {
    dependencies_.ensureDirectories();
    const std::string managedPath = dependencies_.ytDlpBinaryPath();
    if (!allowNetworkUpdate) {
        if (platform::isExecutableFile(managedPath)) return managedPath;
        if (auto seed = dependencies_.bundledYtDlpPath(); seed && platform::isExecutableFile(*seed)) {
            installExecutable(platform::readFile(*seed, *dependencies_.maximumExecutableBytes), managedPath);
            recordUpdateTime();
            return managedPath;
        }
    }
    installYtDlp(managedPath, stopToken);
    recordUpdateTime();
    return managedPath;
}

std::string BinaryBootstrap::reinstallYtDlpFromBundledSeedOrDownload(std::stop_token stopToken) {
    dependencies_.ensureDirectories();
    const std::string managedPath = dependencies_.ytDlpBinaryPath();
    if (auto seed = dependencies_.bundledYtDlpPath(); seed && platform::isExecutableFile(*seed)) {
        installExecutable(platform::readFile(*seed, *dependencies_.maximumExecutableBytes), managedPath);
    } else {
        installYtDlp(managedPath, stopToken);
    }
    recordUpdateTime();
    return managedPath;
}

void BinaryBootstrap::autoUpdateYtDlpIfNeeded(std::stop_token stopToken) {
    if (!shouldRunYtDlpUpdateCheck()) return;
    const std::string managedPath = dependencies_.ytDlpBinaryPath();
    if (!platform::isExecutableFile(managedPath)) return;
    installYtDlp(managedPath, stopToken);
    recordUpdateTime();
}

std::optional<std::string> BinaryBootstrap::resolveYtDlpPath(const std::string& managedPath,
                                                            const std::optional<std::string>& bundledPath) {
    if (platform::isExecutableFile(managedPath)) return managedPath;
    if (bundledPath && platform::isExecutableFile(*bundledPath)) return bundledPath;
    return std::nullopt;
}

bool BinaryBootstrap::shouldRunYtDlpUpdateCheck() const {
    const auto stored = dependencies_.defaults->dateValue(lastUpdateCheckKey);
    if (!stored) return true;
    return dependencies_.now() - *stored >= updateCheckInterval;
}

void BinaryBootstrap::recordUpdateTime() {
    dependencies_.defaults->set(lastUpdateCheckKey, platform::PreferenceValue(dependencies_.now()));
}

void BinaryBootstrap::installYtDlp(const std::string& destination, std::stop_token stopToken) {
    const auto assetURL = releaseAddress(dependencies_.releaseBaseURL, releaseAssetName);
    const auto listURL = releaseAddress(dependencies_.releaseBaseURL, checksumListName);
    if (!assetURL || !listURL) throw BinaryBootstrapError::downloadFailed(std::string(invalidDownloadURLMessage));

    // The scratch folder is private to the user, so nobody else can swap the
    // file between the download and the check.
    const fs::path folder = dependencies_.tempDirPath();
    platform::ensurePrivateDirectory(folder, ::getuid());
    const fs::path downloadFile = folder / ("yt-dlp-" + UUID().uuidString());
    const BootstrapRemoveOnExit removeDownload(downloadFile);

    download(*assetURL, downloadFile, stopToken);
    const std::string list = fetchText(*listURL, stopToken);
    const std::string expected = extractChecksum(releaseAssetName, list);

    // The bytes that are checked are the bytes that are installed.
    const std::string bytes = platform::readFile(downloadFile, *dependencies_.maximumExecutableBytes);
    const std::string actual = platform::sha256Hex(bytes);
    if (platform::asciiLowercased(expected) != actual) {
        throw BinaryBootstrapError::checksumMismatch("Expected " + expected + ", got " + actual);
    }
    installExecutable(bytes, destination);
}

void BinaryBootstrap::download(const std::string& url, const std::string& destination, std::stop_token stopToken) {
    platform::HttpRequest request = releaseRequest(url);
    request.maximumDownloadSize = dependencies_.maximumExecutableBytes;
    platform::HttpResponse response;
    try {
        response = session().download(request, destination, {}, stopToken);
    } catch (const platform::SystemError& error) {
        if (!error.isURLError(platform::URLErrorCode::dataLengthExceedsMaximum)) throw;
        throw BinaryBootstrapError::downloadFailed("the release asset at " + url + " is larger than " +
                                                   std::to_string(*dependencies_.maximumExecutableBytes) +
                                                   " bytes, the most accepted for an executable");
    }
    if (!response.isSuccess()) throw BinaryBootstrapError::downloadFailed(httpStatusMessage(response.statusCode, url));
}

std::string BinaryBootstrap::fetchText(const std::string& url, std::stop_token stopToken) {
    const platform::HttpResponse response = session().send(releaseRequest(url), stopToken);
    if (!response.isSuccess()) throw BinaryBootstrapError::downloadFailed(httpStatusMessage(response.statusCode, url));
    std::string text = response.bodyText();
    if (!isValidUTF8(text)) throw BinaryBootstrapError::checksumUnavailable("Checksum file is not valid UTF-8");
    return text;
}

std::string BinaryBootstrap::extractChecksum(std::string_view assetName, std::string_view checksumList) {
    for (const std::string& line : platform::splitLines(checksumList)) {
        const std::vector<std::string> fields = platform::splitAtWhitespace(line);
        if (fields.size() >= 2 && fields[1] == assetName) return fields[0];
    }
    throw BinaryBootstrapError::checksumUnavailable("No checksum found for " + std::string(assetName));
}

void BinaryBootstrap::installExecutable(std::string_view bytes, const std::string& destination) {
    const std::lock_guard lock(installMutex_);
    const fs::path target = destination;
    const fs::path folder = target.parent_path();
    platform::createDirectories(folder);
    const fs::path staging = folder / std::string(".").append(target.filename().string()).append(".staged");
    const BootstrapRemoveOnExit removeStaging(staging);
    try {
        platform::removeRecursively(staging);
        platform::replaceItem(staging, bytes, {.mode = 0755});
    } catch (const platform::FileError& error) {
        throw BinaryBootstrapError::installFailed(error.description());
    }
    platform::replaceItem(target, staging);
}

}  // namespace tolvane
