#include "core/transcription/TranscriptionAssetCleanup.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/meetings/MeetingMediaMutationLease.hpp"
#include "core/sharing/ShareCredentialStore.hpp"
#include "core/transcription/TranscriptionDeletionCoordinator.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <system_error>

namespace tolvane {

std::string TranscriptionAssetCleanupError::description() const {
    if (case_ == Case::removalFailed) return "Could not remove app-owned audio: " + reason_;
    return std::string(TranscriptionAssetCleanup::meetingAudioFinalizationInProgressMessage);
}

bool TranscriptionAssetCleanupError::isEqual(const Error& other) const {
    const auto* o = dynamic_cast<const TranscriptionAssetCleanupError*>(&other);
    return o && o->case_ == case_ && o->path_ == path_ && o->reason_ == reason_;
}

namespace TranscriptionAssetCleanup {
namespace {

namespace fs = std::filesystem;
using SourceType = Transcription::SourceType;

const platform::Logger& transcriptionAssetCleanupLogger() {
    static const platform::Logger instance("com.tolvane.core", "TranscriptionAssetCleanup");
    return instance;
}

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

fs::path standardized(const fs::path& path) { return platform::standardizedPath(path); }

// Where an item really is: its path with every symbolic link resolved, so
// that ownership is decided on the location a removal would reach, never on
// the path text alone. `exists` is false when the item (or a folder on its
// way) is missing: the location is then resolved as far as the path exists,
// and nothing is ever removed there.
struct RealLocation {
    fs::path path;
    bool exists = false;
};

RealLocation realLocation(const fs::path& path) {
    const fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
    std::error_code error;
    if (auto resolved = fs::canonical(absolute, error); !error) return {resolved, true};
    if (auto partly = fs::weakly_canonical(absolute, error); !error) return {standardized(partly), false};
    return {standardized(absolute), false};
}

fs::path realPath(const fs::path& path) { return realLocation(path).path; }

// Strictly below `root` (the root itself is not).
bool isStrictlyInside(const fs::path& candidate, const fs::path& root) {
    return candidate != root && platform::isWithinRoot(candidate, root);
}

// The recordings folders, as standardised paths and where they really are.
std::vector<fs::path> recordingsRoots() {
    return {standardized(AppPaths::appSupportDir() + "/meeting-recordings"),
            standardized(AppPaths::meetingRecordingsDir())};
}

std::vector<fs::path> realRecordingsRoots() {
    auto roots = recordingsRoots();
    for (auto& root : roots) root = realPath(root);
    return roots;
}

std::optional<std::string> trimmedNonBlank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto value = platform::trimmed(*text);
    if (value.empty()) return std::nullopt;
    return value;
}

bool hasMeetingManifest(const fs::path& folder) {
    try {
        const auto object = nlohmann::json::parse(platform::readFile(folder / manifestFileName), nullptr, false);
        if (object.is_discarded() || !object.is_object()) return false;
        const auto schema = object.find("schema");
        return schema != object.end() && schema->is_string() && schema->get<std::string>() == manifestSchema;
    } catch (const Error&) {
        return false;
    }
}

bool carriesMeetingMarkers(const fs::path& folder) {
    return isRegularFile(folder / recordingMetadataFileName) || hasMeetingManifest(folder);
}

// A folder whose whole removal could take unrelated data with it. `folder`
// is a real location.
bool isProtectedFolder(const fs::path& folder) {
    std::vector<fs::path> guarded = realRecordingsRoots();
    guarded.push_back(realPath(AppPaths::current().homeDirectory()));
    guarded.push_back(realPath(AppPaths::appSupportDir()));
    return std::any_of(guarded.begin(), guarded.end(),
                       [&](const fs::path& kept) { return platform::isWithinRoot(kept, folder); });
}

// `folder` is a real location.
bool mayRemoveWholeFolder(const fs::path& folder, const Transcription& transcription) {
    if (isProtectedFolder(folder)) return false;
    if (carriesMeetingMarkers(folder)) return true;
    const auto recorded = trimmedNonBlank(transcription.meetingArtifactFolderPath);
    if (!recorded || realPath(standardized(*recorded)) != folder) return false;
    const auto roots = realRecordingsRoots();
    return std::any_of(roots.begin(), roots.end(),
                       [&](const fs::path& root) { return folder.parent_path() == root; });
}

void assertMeetingFolderUnlocked(const fs::path& folder, std::string_view message) {
    const auto lock = folder / recordingLockFileName;
    if (!itemExists(lock)) return;
    transcriptionAssetCleanupLogger().error(message, {{"path", platform::privateValue(lock)}});
    throw TranscriptionAssetCleanupError::removalFailed(folder.string(),
                                                        "meeting audio is still awaiting transcription or recovery");
}

void removeItem(const fs::path& path) {
    if (!itemExists(path)) return;
    try {
        platform::removeRecursively(path);
    } catch (const Error& error) {
        transcriptionAssetCleanupLogger().error("Failed to remove transcription asset",
                       {{"path", platform::privateValue(path)}, {"error", platform::privateValue(error.description())}});
        throw TranscriptionAssetCleanupError::removalFailed(path.string(), error.description());
    }
}

struct MeetingAudioRemovalPlan {
    fs::path folderURL;  // as the row names it; stored on the row
    fs::path realFolder;
    // Real locations of existing files directly in `realFolder`.
    std::set<fs::path> candidates;
    std::optional<fs::path> mixedAudioURL;
};

// A file to remove from a meeting folder: only one that exists and really
// lies directly in the folder (a name that links elsewhere is left alone).
std::optional<fs::path> fileDirectlyIn(const fs::path& realFolder, const fs::path& file) {
    const auto real = realLocation(file);
    if (!real.exists || real.path.parent_path() != realFolder) return std::nullopt;
    return real.path;
}

std::set<fs::path> meetingAudioFileCandidates(const std::optional<fs::path>& mixedAudioURL, const fs::path& realFolder) {
    std::set<fs::path> candidates;
    for (const auto& name : standardMeetingAudioFileNames()) {
        if (auto file = fileDirectlyIn(realFolder, realFolder / name)) candidates.insert(*file);
    }
    if (mixedAudioURL) {
        auto file = fileDirectlyIn(realFolder, *mixedAudioURL);
        if (file && isManagedMeetingAudioFileName(file->filename().string())) candidates.insert(*file);
    }
    return candidates;
}

std::optional<MeetingAudioRemovalPlan> meetingAudioRemovalPlan(const Transcription& transcription) {
    if (transcription.sourceType != SourceType::meeting || !transcription.filePath || transcription.filePath->empty()) {
        return std::nullopt;
    }
    const auto mixed = standardized(*transcription.filePath);
    const auto folder = standardized(sessionFolderURL(transcription).value_or(mixed.parent_path()));
    const auto realFolder = realPath(folder);
    if (!isKnownMeetingFolder(folder)) {
        transcriptionAssetCleanupLogger().error("Refusing to remove meeting audio outside app support",
                       {{"path", platform::privateValue(realFolder)}});
        return std::nullopt;
    }
    assertMeetingFolderUnlocked(realFolder, "Refusing to remove audio from locked meeting folder");
    return MeetingAudioRemovalPlan{folder, realFolder, meetingAudioFileCandidates(mixed, realFolder), mixed};
}

void removeMeetingAudioFiles(const MeetingAudioRemovalPlan& plan) {
    for (const auto& candidate : plan.candidates) {
        if (itemExists(candidate)) removeItem(candidate);
    }
}

bool isSymbolicLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// The symbolic link that removing `folder` (standardised, as the row names
// it) must remove in its place: the first link on the way down from a
// recordings folder that holds the path, else `folder` itself when it is a
// link. None when the way holds no link.
std::optional<fs::path> meetingFolderLink(const fs::path& folder) {
    for (const auto& root : recordingsRoots()) {
        if (!isStrictlyInside(folder, root)) continue;
        fs::path step = root;
        for (const auto& part : folder.lexically_relative(root)) {
            step /= part;
            if (isSymbolicLink(step)) return step;
        }
    }
    if (isSymbolicLink(folder)) return folder;
    return std::nullopt;
}

bool removeMeetingFolder(const fs::path& folder, const Transcription& transcription) {
    const auto real = realLocation(folder);
    // A locked session is refused on every road, also when the folder is not
    // one the application would remove: the row must outlive its recording.
    assertMeetingFolderUnlocked(real.path, "Refusing to remove locked meeting folder");
    if (isKnownMeetingFolder(folder) && mayRemoveWholeFolder(real.path, transcription)) {
        // Ownership is decided where the folder really is, but a link on the
        // way is removed as a link: what it points to is left whole.
        if (const auto link = meetingFolderLink(folder)) {
            removeItem(*link);
        } else if (real.exists) {
            removeItem(real.path);
        }
        return true;
    }
    transcriptionAssetCleanupLogger().error("Refusing to remove meeting folder outside app support",
                   {{"path", platform::privateValue(real.path)}});
    return false;
}

std::vector<fs::path> managedMeetingAudioFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) throw platform::FileError("list", folder, error.value());
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        if (name.starts_with('.')) continue;
        if (!isManagedMeetingAudioFileName(name)) continue;
        const auto status = entry.symlink_status(error);
        if (error || !fs::is_regular_file(status)) continue;
        files.push_back(standardized(entry.path()));
    }
    return files;
}

template <typename F>
auto underLease(const std::optional<fs::path>& root, F&& body) {
    std::unique_ptr<MeetingMediaMutationLease> lease;
    if (root) lease = MeetingMediaMutationLease::acquire({*root});
    return body();
}

}  // namespace

const std::vector<std::string>& standardMeetingAudioFileNames() {
    static const std::vector<std::string> names = {"meeting-playback.m4a", "microphone-raw.m4a", "system-raw.m4a",
                                                   "microphone-cleaned.m4a", "meeting.m4a", "microphone.m4a",
                                                   "system.m4a"};
    return names;
}

bool isStandardMeetingAudioFileName(std::string_view name) {
    const auto& names = standardMeetingAudioFileNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isManagedMeetingAudioFileName(std::string_view nameOrPath) {
    auto extension = fs::path(std::string(nameOrPath)).extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> managed = {"aac", "caf", "flac", "m4a", "mp3", "wav"};
    return managed.contains(extension);
}

std::optional<fs::path> sessionFolderURL(const Transcription& transcription) {
    if (transcription.sourceType != SourceType::meeting) return std::nullopt;
    if (const auto folder = trimmedNonBlank(transcription.meetingArtifactFolderPath)) return standardized(*folder);
    if (const auto file = trimmedNonBlank(transcription.filePath)) return standardized(*file).parent_path();
    return std::nullopt;
}

bool isFinalizationInProgress(const Transcription& transcription) {
    if (transcription.sourceType != SourceType::meeting) return false;
    if (transcription.status == Transcription::TranscriptionStatus::processing) return true;
    const auto folder = sessionFolderURL(transcription);
    return folder && itemExists(*folder / recordingLockFileName);
}

std::optional<fs::path> meetingMutationRootURL(const Transcription& transcription) {
    if (transcription.sourceType != SourceType::meeting) return std::nullopt;
    const auto folder = sessionFolderURL(transcription);
    if (!folder) return std::nullopt;
    // Only a recordings folder holds lock files: never the parent of a folder
    // that a row names, wherever that is.
    const auto named = standardized(*folder);
    const auto real = realPath(named);
    for (const auto& root : recordingsRoots()) {
        if (isStrictlyInside(named, root) || isStrictlyInside(real, realPath(root))) return root;
    }
    return std::nullopt;
}

bool isKnownMeetingFolder(const fs::path& folder) {
    const auto real = realPath(folder);
    for (const auto& root : realRecordingsRoots()) {
        if (isStrictlyInside(real, root)) return true;
    }
    return carriesMeetingMarkers(real);
}

void removeDownloadedMediaFile(const fs::path& file) {
    const auto root = realPath(AppPaths::appSupportDir() + "/youtube-downloads");
    const auto real = realLocation(file);
    if (isStrictlyInside(real.path, root)) {
        if (real.exists) removeItem(real.path);
        return;
    }
    transcriptionAssetCleanupLogger().error("Refusing to remove downloaded-media asset outside app support",
                   {{"path", platform::privateValue(real.path)}});
}

void removeOwnedAssetsUnlocked(const Transcription& transcription) {
    switch (transcription.sourceType) {
        case SourceType::youtube:
        case SourceType::podcast:
            if (transcription.filePath && !transcription.filePath->empty()) {
                removeDownloadedMediaFile(*transcription.filePath);
            }
            return;
        case SourceType::meeting: (void)removeOwnedMeetingAudioUnlocked(transcription); return;
        case SourceType::file: return;
    }
}

bool removeOwnedMeetingAudioUnlocked(const Transcription& transcription) {
    const auto folder = sessionFolderURL(transcription);
    if (!folder) return false;
    return removeMeetingFolder(standardized(*folder), transcription);
}

MeetingAudioDetachResult detachOwnedMeetingAudioUnlocked(const Transcription& transcription,
                                                         TranscriptionRepositoryProtocol& repository) {
    if (!transcription.filePath || transcription.filePath->empty()) {
        repository.updateFilePath(transcription.id, std::nullopt);
        return {false, false};
    }
    if (isFinalizationInProgress(transcription)) {
        throw TranscriptionAssetCleanupError::meetingAudioFinalizationInProgress();
    }
    const auto plan = meetingAudioRemovalPlan(transcription);
    if (!plan) return {false, true};
    repository.updateMeetingArtifactFolderPath(transcription.id, plan->folderURL.string());
    try {
        removeMeetingAudioFiles(*plan);
    } catch (...) {
        if (plan->mixedAudioURL && !itemExists(*plan->mixedAudioURL)) {
            try {
                repository.updateFilePath(transcription.id, std::nullopt);
            } catch (const std::exception& error) {
                transcriptionAssetCleanupLogger().error("Failed to clear stranded meeting audio path after partial removal",
                               {{"error", platform::privateValue(std::string(error.what()))}});
            }
        }
        throw;
    }
    repository.updateFilePath(transcription.id, std::nullopt);
    return {true, true};
}

void removeManagedMeetingAudioFilesUnlocked(const std::string& rootPath) {
    const auto root = realPath(rootPath);
    if (!itemExists(root)) return;
    std::vector<fs::path> folders;
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error) throw platform::FileError("list", root, error.value());
    for (const auto& entry : it) {
        const auto status = entry.symlink_status(error);
        if (error) continue;
        if (fs::is_directory(status)) folders.push_back(standardized(entry.path()));
    }
    if (folders.empty()) return;
    for (const auto& folder : folders) {
        assertMeetingFolderUnlocked(folder, "Refusing bulk audio cleanup while meeting folder is locked");
    }
    for (const auto& folder : folders) {
        assertMeetingFolderUnlocked(folder, "Refusing bulk audio cleanup after meeting folder became locked");
        const auto files = managedMeetingAudioFiles(folder);
        removeMeetingAudioFiles(MeetingAudioRemovalPlan{folder, folder, {files.begin(), files.end()}, std::nullopt});
    }
}

void removeOwnedDictationAudio(const std::string& audioPath) {
    const auto folder = realPath(AppPaths::dictationsDir());
    const auto file = realLocation(audioPath);
    if (!isStrictlyInside(file.path, folder)) {
        transcriptionAssetCleanupLogger().error("Refusing to remove dictation audio outside the dictations folder",
                       {{"path", platform::privateValue(file.path)}});
        return;
    }
    if (!file.exists) return;
    try {
        platform::removeRecursively(file.path);
    } catch (const Error& failure) {
        throw TranscriptionAssetCleanupError::removalFailed(file.path.string(), failure.description());
    }
}

void removeOwnedAssets(const Transcription& transcription) {
    underLease(meetingMutationRootURL(transcription), [&] { removeOwnedAssetsUnlocked(transcription); });
}

bool removeOwnedMeetingAudio(const Transcription& transcription) {
    return underLease(meetingMutationRootURL(transcription),
                      [&] { return removeOwnedMeetingAudioUnlocked(transcription); });
}

MeetingAudioDetachResult detachOwnedMeetingAudio(const Transcription& transcription,
                                                 TranscriptionRepositoryProtocol& repository) {
    return underLease(meetingMutationRootURL(transcription),
                      [&] { return detachOwnedMeetingAudioUnlocked(transcription, repository); });
}

std::vector<UUID> clearManagedMeetingAudio(const std::string& rootPath, TranscriptionRepositoryProtocol& repository) {
    return underLease(fs::path(rootPath), [&] {
        removeManagedMeetingAudioFilesUnlocked(rootPath);
        // Only the paths whose files are really gone are forgotten: a file the
        // clean-up did not remove (another name, another level) stays recorded.
        const auto root = standardized(rootPath);
        std::vector<UUID> cleared;
        for (const auto& row : repository.fetchAll(std::nullopt)) {
            if (row.sourceType != SourceType::meeting || !row.filePath || row.filePath->empty()) continue;
            const auto audio = standardized(*row.filePath);
            if (!isStrictlyInside(audio, root) || itemExists(audio)) continue;
            if (!trimmedNonBlank(row.meetingArtifactFolderPath)) {
                repository.updateMeetingArtifactFolderPath(row.id, audio.parent_path().string());
            }
            repository.updateFilePath(row.id, std::nullopt);
            cleared.push_back(row.id);
        }
        return cleared;
    });
}

void removeManagedMeetingAudioFiles(const std::string& rootPath) {
    const auto root = standardized(rootPath);
    if (!itemExists(root)) return;
    underLease(root, [&] { removeManagedMeetingAudioFilesUnlocked(rootPath); });
}

bool deleteTranscription(const Transcription& transcription, TranscriptionRepositoryProtocol& repository) {
    ShareCredentialStore credentials;
    return TranscriptionDeletionCoordinator::remove(
        transcription, repository, credentials,
        [](const Transcription& row) { removeOwnedAssetsUnlocked(row); });
}

}  // namespace TranscriptionAssetCleanup
}  // namespace tolvane
