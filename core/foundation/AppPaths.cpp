#include "core/foundation/AppPaths.hpp"

#include "platform/log/LogSinks.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRootFolderName = "/Tolvane";
constexpr std::string_view kDevelopmentRootFolderName = "/Tolvane-Dev";

std::mutex& bundleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& bundleStorage() {
    // Never destroyed: paths may be resolved by background work during exit.
    static auto* identifier = new std::optional<std::string>;
    return *identifier;
}

[[noreturn]] void failRelativeOverride() {
    std::string line(AppPaths::debugAppStateDirMustBeAbsoluteMessage);
    line += '\n';
    std::fflush(stdout);
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(EXIT_FAILURE);
}

// "~" and "~/..." become the home folder; anything else is returned unchanged.
std::string expandTilde(const std::string& text, const std::string& home) {
    if (text == "~") return home;
    if (text.size() >= 2 && text[0] == '~' && text[1] == '/') return home + text.substr(1);
    return text;
}

bool isAbsolute(const std::string& text) { return !text.empty() && text.front() == '/'; }

std::string standardized(const std::string& absolute) { return platform::standardizedPath(absolute).string(); }

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

const platform::Logger& libraryPrivacyLogger() {
    static const platform::Logger instance("com.tolvane.core", "AppPaths");
    return instance;
}

// The library folder is private to its user: created 0700, or tightened to
// 0700 when it exists. A folder that cannot be made private (a link, another
// owner, a refused change) stays in use, with a warning in the log.
void makeLibraryFolderPrivate(const std::string& folder) {
    const fs::path path(folder);
    if (!pathExists(folder) && path.has_parent_path()) platform::createDirectories(path.parent_path());
    try {
        platform::ensurePrivateDirectory(path, ::getuid());
    } catch (const platform::FileError& error) {
        if (!pathExists(folder)) throw;
        libraryPrivacyLogger().warning("library_folder_not_private", {{"path", platform::privateValue(path)},
                                                                      {"error", platform::privateValue(error.description())}});
    }
}

// The files that hold the library's audio, transcripts and exports lose their
// group and other permission bits (files 0600, folders 0700); what cannot be
// changed is counted in one warning.
void makeLibraryContentPrivate(const std::vector<std::string>& folders) {
    std::size_t failures = 0;
    std::optional<platform::FileError> first;
    for (const auto& folder : folders) {
        (void)platform::restrictTreeToOwner(folder, [&](const platform::FileError& error) {
            if (!first) first = error;
            ++failures;
        });
    }
    if (!first) return;
    libraryPrivacyLogger().warning("library_files_not_private", {{"count", static_cast<std::int64_t>(failures)},
                                                                 {"path", platform::privateValue(first->path())},
                                                                 {"error", platform::privateValue(first->description())}});
}

}  // namespace

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

AppPathsResolver::AppPathsResolver(Environment environment, std::optional<std::string> bundleIdentifier)
    : environment_(std::move(environment)), bundleIdentifier_(std::move(bundleIdentifier)) {}

std::optional<std::string> AppPathsResolver::variable(std::string_view name) const {
    if (auto it = environment_.find(std::string(name)); it != environment_.end()) return it->second;
    return std::nullopt;
}

std::string AppPathsResolver::homeDirectory() const { return platform::homeDirectory(variable("HOME")).string(); }

std::string AppPathsResolver::userApplicationSupportDir() const {
    if (auto data = variable("XDG_DATA_HOME"); data && isAbsolute(*data)) return standardized(*data);
    return standardized(homeDirectory() + "/.local/share");
}

std::string AppPathsResolver::userStateDir() const {
    if (auto state = variable("XDG_STATE_HOME"); state && isAbsolute(*state)) return standardized(*state);
    return standardized(homeDirectory() + "/.local/state");
}

bool AppPathsResolver::hasRelativeDebugAppStateDir() const {
    const auto value = variable(AppPaths::debugAppStateDirEnvironmentKey);
    if (!value) return false;
    const std::string trimmed = platform::trimmed(*value);
    return !trimmed.empty() && !isAbsolute(expandTilde(trimmed, homeDirectory()));
}

std::optional<std::string> AppPathsResolver::debugAppStateDir() const {
    if (auto value = variable(AppPaths::debugAppStateDirEnvironmentKey)) {
        const std::string trimmed = platform::trimmed(*value);
        if (!trimmed.empty()) {
            const std::string expanded = expandTilde(trimmed, homeDirectory());
            if (!isAbsolute(expanded)) failRelativeOverride();
            return standardized(expanded);
        }
    }
    if (bundleIdentifier_ && *bundleIdentifier_ == AppPaths::developmentBundleIdentifier) {
        return userApplicationSupportDir() + std::string(kDevelopmentRootFolderName);
    }
    return std::nullopt;
}

std::string AppPathsResolver::appSupportDir() const {
    if (auto override = debugAppStateDir()) return *override;
    return userApplicationSupportDir() + std::string(kRootFolderName);
}

std::string AppPathsResolver::databasePath() const { return appSupportDir() + "/tolvane.db"; }
std::string AppPathsResolver::dictationsDir() const { return appSupportDir() + "/dictations"; }
std::string AppPathsResolver::youtubeDownloadsDir() const { return appSupportDir() + "/youtube-downloads"; }
std::string AppPathsResolver::defaultMeetingRecordingsDir() const { return appSupportDir() + "/meeting-recordings"; }
std::string AppPathsResolver::binDir() const { return appSupportDir() + "/bin"; }
std::string AppPathsResolver::ytDlpBinaryPath() const { return binDir() + "/yt-dlp"; }
std::string AppPathsResolver::whisperModelsDir() const { return appSupportDir() + "/models/stt/whisper"; }
std::string AppPathsResolver::thumbnailsDir() const { return appSupportDir() + "/thumbnails"; }
std::string AppPathsResolver::llmModelsDir() const { return appSupportDir() + "/LLMModels"; }
std::string AppPathsResolver::discoverCachePath() const { return appSupportDir() + "/discover-cache.json"; }

std::string AppPathsResolver::configuredMeetingRecordingsDir(const platform::PreferencesDomain& defaults) const {
    if (debugAppStateDir()) return defaultMeetingRecordingsDir();
    if (auto chosen = defaults.stringValue(AppPaths::meetingArtifactsFolderKey)) {
        if (auto folder = AppPaths::normalizedMeetingArtifactsFolder(*chosen, homeDirectory())) return *folder;
    }
    return defaultMeetingRecordingsDir();
}

std::string AppPathsResolver::meetingRecordingsDir() const {
    return configuredMeetingRecordingsDir(standardDefaults());
}

std::string AppPathsResolver::logsDir() const {
    if (auto override = debugAppStateDir()) return *override + "/logs";
    return userStateDir() + "/Tolvane/Logs";
}

std::string AppPathsResolver::voiceControlLogsDir() const { return logsDir() + "/voice-control"; }

std::string AppPathsResolver::tempDir() const {
    // A run's scratch files live in the run's own folder, removed with it.
    if (const auto run = platform::scratchRunFolder()) return run->string();
    return platform::scratchFolderLocation({.runtimeDirectory = variable("XDG_RUNTIME_DIR"),
                                            .temporaryDirectory = variable("TMPDIR")},
                                           ::getuid())
        .string();
}

fs::path AppPathsResolver::sonarithModelsDirURL() const {
    if (auto override = debugAppStateDir()) return fs::path(standardized(*override + "/Sonarith/Models"));
    return fs::path(userApplicationSupportDir()) / "Sonarith" / "Models";
}

std::string AppPathsResolver::sonarithModelsDir() const { return sonarithModelsDirURL().string(); }

fs::path AppPathsResolver::sonarithModelDirectory(std::string_view repositoryFolderName) const {
    return sonarithModelsDirURL() / std::string(repositoryFolderName);
}

platform::PreferencesDomain AppPathsResolver::standardDefaults() const {
    const fs::path folder = platform::preferencesFolder(environment_);
    if (bundleIdentifier_ && !bundleIdentifier_->empty()) {
        try {
            return platform::PreferencesDomain(*bundleIdentifier_, folder);
        } catch (const platform::PreferencesDomainNameError&) {
            // An identifier that cannot name a file falls back to the program's own domain.
        }
    }
    return platform::PreferencesDomain(std::string(platform::PreferencesDomain::standardDomainName), folder);
}

platform::PreferencesDomain AppPathsResolver::sharedAppDefaults() const {
    return platform::PreferencesDomain(std::string(AppPaths::preferencesSuiteName),
                                       platform::preferencesFolder(environment_));
}

platform::PreferencesDomain AppPathsResolver::appDefaults(const std::optional<std::string>& bundleIdentifier) const {
    if (bundleIdentifier && *bundleIdentifier == AppPaths::preferencesSuiteName) {
        return AppPathsResolver(environment_, bundleIdentifier).standardDefaults();
    }
    return sharedAppDefaults();
}

std::vector<std::string> AppPathsResolver::requiredDirectories() const {
    return {appSupportDir(), dictationsDir(),    youtubeDownloadsDir(), meetingRecordingsDir(), binDir(),
            whisperModelsDir(), thumbnailsDir(), logsDir(),             tempDir()};
}

void AppPathsResolver::ensureDirectories() const {
    const std::string scratch = tempDir();
    const std::string library = appSupportDir();
    for (const std::string& folder : requiredDirectories()) {
        if (folder == scratch) {
            // Shared temporary space: created private and checked even when it exists.
            const fs::path path(folder);
            platform::ensurePrivateDirectory(path, ::getuid());
            continue;
        }
        if (folder == library) {
            makeLibraryFolderPrivate(folder);
            continue;
        }
        if (pathExists(folder)) continue;
        platform::createDirectories(folder);
    }
    makeLibraryContentPrivate({dictationsDir(), youtubeDownloadsDir(), defaultMeetingRecordingsDir(), thumbnailsDir()});
}

namespace AppPaths {

std::optional<std::string> mainBundleIdentifier() {
    std::lock_guard lock(bundleMutex());
    return bundleStorage();
}

void setMainBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(bundleMutex());
    bundleStorage() = std::move(identifier);
}

AppPathsResolver current() { return AppPathsResolver(processEnvironment(), mainBundleIdentifier()); }

AppPathsResolver resolver(const Environment& environment, const std::optional<std::string>& bundleIdentifier) {
    return AppPathsResolver(environment, bundleIdentifier);
}

std::string appSupportDir() { return current().appSupportDir(); }
std::string databasePath() { return current().databasePath(); }
std::string dictationsDir() { return current().dictationsDir(); }
std::string youtubeDownloadsDir() { return current().youtubeDownloadsDir(); }
std::string defaultMeetingRecordingsDir() { return current().defaultMeetingRecordingsDir(); }
std::string meetingRecordingsDir() { return current().meetingRecordingsDir(); }
std::string binDir() { return current().binDir(); }
std::string ytDlpBinaryPath() { return current().ytDlpBinaryPath(); }
std::string whisperModelsDir() { return current().whisperModelsDir(); }
std::string thumbnailsDir() { return current().thumbnailsDir(); }
std::string logsDir() { return current().logsDir(); }
std::string tempDir() { return current().tempDir(); }
std::string llmModelsDir() { return current().llmModelsDir(); }
std::string discoverCachePath() { return current().discoverCachePath(); }
std::string voiceControlLogsDir() { return current().voiceControlLogsDir(); }
fs::path sonarithModelsDirURL() { return current().sonarithModelsDirURL(); }
std::string sonarithModelsDir() { return current().sonarithModelsDir(); }
fs::path sonarithModelDirectory(std::string_view repositoryFolderName) {
    return current().sonarithModelDirectory(repositoryFolderName);
}

std::string resolvedAppSupportDir(const Environment& environment, const std::optional<std::string>& bundleIdentifier) {
    return AppPathsResolver(environment, bundleIdentifier).appSupportDir();
}

fs::path resolvedSonarithModelsDir(const Environment& environment) {
    return AppPathsResolver(environment, mainBundleIdentifier()).sonarithModelsDirURL();
}

std::string defaultMeetingRecordingsDir(const Environment& environment) {
    return AppPathsResolver(environment, mainBundleIdentifier()).defaultMeetingRecordingsDir();
}

std::string configuredMeetingRecordingsDir(const platform::PreferencesDomain& defaults) {
    return current().configuredMeetingRecordingsDir(defaults);
}

std::string configuredMeetingRecordingsDir(const platform::PreferencesDomain& defaults,
                                           const Environment& environment) {
    return AppPathsResolver(environment, mainBundleIdentifier()).configuredMeetingRecordingsDir(defaults);
}

std::optional<std::string> normalizedMeetingArtifactsFolder(std::string_view value, const std::string& homeDirectory) {
    const std::string trimmed = platform::trimmed(value);
    if (trimmed.empty()) return std::nullopt;
    const std::string expanded = expandTilde(trimmed, homeDirectory);
    if (!isAbsolute(expanded)) return std::nullopt;
    return standardized(expanded);
}

std::optional<std::string> normalizedMeetingArtifactsFolder(std::string_view value) {
    return normalizedMeetingArtifactsFolder(value, current().homeDirectory());
}

platform::PreferencesDomain sharedAppDefaults() { return current().sharedAppDefaults(); }

platform::PreferencesDomain appDefaults(const std::optional<std::string>& bundleIdentifier) {
    return current().appDefaults(bundleIdentifier);
}

std::optional<std::string> bundledFFmpegPath() { return std::nullopt; }
std::optional<std::string> bundledYtDlpPath() {
    // No application resources on Linux: the distribution's package seeds the managed copy.
    if (!platform::isExecutableFile(std::string(debianYtDlpPath))) return std::nullopt;
    return std::string(debianYtDlpPath);
}

std::vector<std::string> requiredDirectories() { return current().requiredDirectories(); }
void ensureDirectories() { current().ensureDirectories(); }

void installLogFilePath() {
    platform::setLogFilePathProvider([]() -> std::optional<fs::path> {
        const AppPathsResolver paths = current();
        if (paths.hasRelativeDebugAppStateDir()) return std::nullopt;
        return fs::path(paths.logsDir()) / "tolvane.log";
    });
}

void installFileSystemWarnings() {
    platform::setFileSystemWarningHandler([](std::string_view event, const fs::path& path, const fs::path& replacement) {
        static const platform::Logger logger("com.tolvane.core", "FileSystem");
        logger.warning(event, {{"path", platform::privateValue(path)}, {"replacement", platform::privateValue(replacement)}});
    });
}

}  // namespace AppPaths

}  // namespace tolvane
