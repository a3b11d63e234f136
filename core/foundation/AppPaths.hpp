#pragma once
// Where every folder and file of the application lives.
//
// Nothing is cached: each lookup works the location out anew from the
// environment, the bundle identifier and the preferences, so a changed
// variable or preference takes effect at the next call.
//
// Linux layout:
//   Application Support  $XDG_DATA_HOME (default ~/.local/share)
//   root                 <Application Support>/Tolvane
//   development root     <Application Support>/Tolvane-Dev   (bundle "com.tolvane.dev")
//   logs                 $XDG_STATE_HOME/Tolvane/Logs (default ~/.local/state)
//   speech models        <Application Support>/Sonarith/Models
//   scratch              $XDG_RUNTIME_DIR/tolvane when that folder is private
//                        to the user, else ${TMPDIR:-/tmp}/tolvane-<uid>; a
//                        private folder beside it when someone else holds that
//                        name (see platform::scratchFolderLocation); during
//                        a run of the program that holds a platform::ScratchRun,
//                        that run's own folder inside it
//
// TOLVANE_DEBUG_APP_STATE_DIR moves the root, the logs, the speech models and
// the meeting folder of the process into one folder. A value that is not an
// absolute path (after trimming and expanding a leading "~") is a
// configuration error: the first lookup writes
// "TOLVANE_DEBUG_APP_STATE_DIR must be an absolute path" to standard error and
// ends the process with a failure status.
//
// The process has no application bundle on Linux, so its bundle identifier is
// absent unless set with `setMainBundleIdentifier` (the desktop shell and
// tests do).

#include "platform/preferences/PreferencesDomain.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

using Environment = std::map<std::string, std::string>;

// The whole environment of this process.
[[nodiscard]] Environment processEnvironment();

// Every location for one environment and bundle identifier.
class AppPathsResolver {
public:
    AppPathsResolver(Environment environment, std::optional<std::string> bundleIdentifier);

    [[nodiscard]] const Environment& environment() const { return environment_; }
    [[nodiscard]] const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }

    // The state-folder override: the variable's folder, the development
    // folder, or none. Ends the process for a relative variable (see above).
    [[nodiscard]] std::optional<std::string> debugAppStateDir() const;
    // True when the state-folder override is set but not absolute: the paths
    // above would end the process with the "must be an absolute path" line.
    [[nodiscard]] bool hasRelativeDebugAppStateDir() const;

    [[nodiscard]] std::string appSupportDir() const;
    [[nodiscard]] std::string databasePath() const;
    [[nodiscard]] std::string dictationsDir() const;
    [[nodiscard]] std::string youtubeDownloadsDir() const;
    [[nodiscard]] std::string defaultMeetingRecordingsDir() const;
    // The meeting folder as chosen in `defaults`, unless an override applies.
    [[nodiscard]] std::string configuredMeetingRecordingsDir(const platform::PreferencesDomain& defaults) const;
    // The meeting folder chosen in the standard preferences of this bundle.
    [[nodiscard]] std::string meetingRecordingsDir() const;
    [[nodiscard]] std::string binDir() const;
    [[nodiscard]] std::string ytDlpBinaryPath() const;
    [[nodiscard]] std::string whisperModelsDir() const;
    [[nodiscard]] std::string thumbnailsDir() const;
    [[nodiscard]] std::string logsDir() const;
    [[nodiscard]] std::string tempDir() const;
    [[nodiscard]] std::string llmModelsDir() const;
    [[nodiscard]] std::string discoverCachePath() const;
    [[nodiscard]] std::string voiceControlLogsDir() const;
    [[nodiscard]] std::filesystem::path sonarithModelsDirURL() const;
    [[nodiscard]] std::string sonarithModelsDir() const;
    // The folder of one speech model repository, given its folder name below
    // the models folder (for example "parakeet-tdt-0.6b-v3").
    [[nodiscard]] std::filesystem::path sonarithModelDirectory(std::string_view repositoryFolderName) const;

    // The process's standard preferences: the domain named after the bundle
    // identifier, or the command line's own domain when there is none.
    [[nodiscard]] platform::PreferencesDomain standardDefaults() const;
    // The shared domain "com.tolvane.Tolvane".
    [[nodiscard]] platform::PreferencesDomain sharedAppDefaults() const;
    // The store that readers of shared settings use for `bundleIdentifier`.
    [[nodiscard]] platform::PreferencesDomain appDefaults(const std::optional<std::string>& bundleIdentifier) const;

    // The nine folders `ensureDirectories` creates, in order.
    [[nodiscard]] std::vector<std::string> requiredDirectories() const;
    // Creates each missing required folder; stops at the first failure and
    // throws the file system's error. The scratch folder is created private
    // (0700) and refused when it is a symlink or owned by someone else. The
    // library is private to its user: the application-support folder is
    // created 0700 (an existing one is tightened), and the files below the
    // dictations, downloads, default meeting-recordings and thumbnails
    // folders lose their group and other permission bits. What cannot be
    // tightened is logged as a warning, and the library stays in use.
    void ensureDirectories() const;

    // The user's home folder, Application Support and state (log) base folders.
    [[nodiscard]] std::string homeDirectory() const;
    [[nodiscard]] std::string userApplicationSupportDir() const;
    [[nodiscard]] std::string userStateDir() const;

private:
    [[nodiscard]] std::optional<std::string> variable(std::string_view name) const;

    Environment environment_;
    std::optional<std::string> bundleIdentifier_;
};

namespace AppPaths {

inline constexpr std::string_view preferencesSuiteName = "com.tolvane.Tolvane";
inline constexpr std::string_view meetingArtifactsFolderKey = "meetingArtifactsFolder";
inline constexpr std::string_view debugAppStateDirEnvironmentKey = "TOLVANE_DEBUG_APP_STATE_DIR";
inline constexpr std::string_view developmentBundleIdentifier = "com.tolvane.dev";
inline constexpr std::string_view debugAppStateDirMustBeAbsoluteMessage =
    "TOLVANE_DEBUG_APP_STATE_DIR must be an absolute path";

// The bundle identifier of this process: absent unless set.
[[nodiscard]] std::optional<std::string> mainBundleIdentifier();
void setMainBundleIdentifier(std::optional<std::string> identifier);

// The resolver for this process's environment and bundle identifier.
[[nodiscard]] AppPathsResolver current();
[[nodiscard]] AppPathsResolver resolver(const Environment& environment,
                                        const std::optional<std::string>& bundleIdentifier);

[[nodiscard]] std::string appSupportDir();
[[nodiscard]] std::string databasePath();
[[nodiscard]] std::string dictationsDir();
[[nodiscard]] std::string youtubeDownloadsDir();
[[nodiscard]] std::string defaultMeetingRecordingsDir();
[[nodiscard]] std::string meetingRecordingsDir();
[[nodiscard]] std::string binDir();
[[nodiscard]] std::string ytDlpBinaryPath();
[[nodiscard]] std::string whisperModelsDir();
[[nodiscard]] std::string thumbnailsDir();
[[nodiscard]] std::string logsDir();
[[nodiscard]] std::string tempDir();
[[nodiscard]] std::string llmModelsDir();
[[nodiscard]] std::string discoverCachePath();
[[nodiscard]] std::string voiceControlLogsDir();
[[nodiscard]] std::filesystem::path sonarithModelsDirURL();
[[nodiscard]] std::string sonarithModelsDir();
[[nodiscard]] std::filesystem::path sonarithModelDirectory(std::string_view repositoryFolderName);

[[nodiscard]] std::string resolvedAppSupportDir(const Environment& environment,
                                                const std::optional<std::string>& bundleIdentifier);
[[nodiscard]] std::filesystem::path resolvedSonarithModelsDir(const Environment& environment);
[[nodiscard]] std::string defaultMeetingRecordingsDir(const Environment& environment);
[[nodiscard]] std::string configuredMeetingRecordingsDir(const platform::PreferencesDomain& defaults);
[[nodiscard]] std::string configuredMeetingRecordingsDir(const platform::PreferencesDomain& defaults,
                                                         const Environment& environment);

// Trimmed, "~" expanded and standardised; none for an empty or relative value.
[[nodiscard]] std::optional<std::string> normalizedMeetingArtifactsFolder(std::string_view value,
                                                                          const std::string& homeDirectory);
[[nodiscard]] std::optional<std::string> normalizedMeetingArtifactsFolder(std::string_view value);

[[nodiscard]] platform::PreferencesDomain sharedAppDefaults();
[[nodiscard]] platform::PreferencesDomain appDefaults(const std::optional<std::string>& bundleIdentifier);

// The yt-dlp of the distribution's package.
inline constexpr std::string_view debianYtDlpPath = "/usr/bin/yt-dlp";

// Executables shipped inside an application bundle: none on Linux. In place
// of a shipped yt-dlp, the distribution's (`debianYtDlpPath`) when it is an
// executable file: the seed of the managed copy.
[[nodiscard]] std::optional<std::string> bundledFFmpegPath();
[[nodiscard]] std::optional<std::string> bundledYtDlpPath();

[[nodiscard]] std::vector<std::string> requiredDirectories();
void ensureDirectories();

// Gives the platform log its file, "<logsDir>/tolvane.log" of the current
// environment at each record. Called once at start-up. With a relative state
// override there is no log file (the start-up path reports that override).
void installLogFilePath();
// Writes what the file-system layer worked around (a blocked scratch folder,
// a relative TMPDIR) to the log as warnings. Called once at start-up.
void installFileSystemWarnings();

}  // namespace AppPaths

}  // namespace tolvane
