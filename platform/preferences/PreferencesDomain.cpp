#include "platform/preferences/PreferencesDomain.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/Logger.hpp"
#include "platform/preferences/PreferenceCoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>

namespace platform {
namespace fs = std::filesystem;

namespace {

const Logger& preferencesLog() {
    static const Logger logger("com.tolvane.platform", "Preferences");
    return logger;
}

// The content of an open file, or none when it cannot be read.
std::optional<std::string> readAll(int fd) {
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

void checkDomainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw PreferencesDomainNameError(name);
    }
}

const std::shared_ptr<const PreferenceDictionary>& emptyDocument() {
    static const auto empty = std::make_shared<const PreferenceDictionary>();
    return empty;
}

}  // namespace

struct PreferencesDomain::State {
    std::string name;
    fs::path file;
    fs::path lock;
    std::chrono::milliseconds lockWait{};

    std::mutex mutex;  // guards the cache only; never held while waiting for the lock file
    struct Cached {
        FileIdentity identity;
        std::shared_ptr<const PreferenceDictionary> values;
    };
    std::optional<Cached> cache;

    // Moves the corrupt file aside; the caller holds the lock file.
    void moveAside() {
        const fs::path target = file.string() + corruptFileSuffix();
        const fs::path moved = moveItemWithoutOverwrite(file, target);
        preferencesLog().error("preferences_file_corrupt", {{"domain", name}, {"moved_to", privateValue(moved)}});
    }

    // The current document for a write; the caller holds the lock file.
    PreferenceDictionary readForUpdate() {
        std::string text;
        try {
            text = readFile(file);
        } catch (const FileError& error) {
            if (error.code() == ENOENT) return {};
            throw;
        }
        if (auto decoded = decodePreferenceDocument(text)) return std::move(*decoded);
        moveAside();
        return {};
    }

    std::shared_ptr<const PreferenceDictionary> load() {
        const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            std::lock_guard guard(mutex);
            cache.reset();
            return emptyDocument();
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return emptyDocument();
        const FileIdentity identity = FileIdentity::of(st);
        {
            std::lock_guard guard(mutex);
            if (cache && cache->identity == identity) return cache->values;
        }
        const auto text = readAll(fd.get());
        if (!text) return emptyDocument();
        auto decoded = decodePreferenceDocument(*text);
        if (!decoded) {
            handleCorruptOnRead();
            return emptyDocument();
        }
        auto values = std::make_shared<const PreferenceDictionary>(std::move(*decoded));
        // Time stamps are coarse and inodes are reused: a file changed within
        // the last second is not trusted to be told apart by its identity.
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        std::lock_guard guard(mutex);
        if (std::chrono::system_clock::now() - modified > std::chrono::seconds(1)) {
            cache = Cached{identity, values};
        } else {
            cache.reset();
        }
        return values;
    }

    void handleCorruptOnRead() {
        try {
            LockFileGuard guard(lock, lockWait);
            // Re-check under the lock: a writer may have replaced the file meanwhile.
            readForUpdate();
        } catch (const FileError& error) {
            preferencesLog().error("preferences_file_unreadable",
                                   {{"domain", name}, {"error", error.caseName()}});
        }
    }

    void modify(const std::function<bool(PreferenceDictionary&)>& change) {
        createDirectories(file.parent_path(), 0700);
        LockFileGuard guard(lock, lockWait);
        PreferenceDictionary document = readForUpdate();
        if (!change(document)) return;
        replaceItem(file, encodePreferenceDocument(document), {.mode = 0600});
    }
};

fs::path preferencesFolder(const std::map<std::string, std::string>& environment) {
    if (auto it = environment.find("XDG_CONFIG_HOME"); it != environment.end() && fs::path(it->second).is_absolute()) {
        return fs::path(it->second) / "tolvane";
    }
    const auto it = environment.find("HOME");
    return homeDirectory(it != environment.end() ? std::optional<std::string>(it->second) : std::nullopt) / ".config" /
           "tolvane";
}

fs::path preferencesFolder() {
    std::map<std::string, std::string> environment;
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
        if (const char* value = std::getenv(name)) environment.emplace(name, value);
    }
    return preferencesFolder(environment);
}

PreferencesDomain::PreferencesDomain(std::string name) : PreferencesDomain(std::move(name), preferencesFolder()) {}

PreferencesDomain::PreferencesDomain(std::string name, fs::path folder, std::chrono::milliseconds lockWait)
    : state_(std::make_shared<State>()) {
    checkDomainName(name);
    state_->lockWait = lockWait;
    state_->file = folder / (name + ".json");
    state_->lock = folder / (name + ".json.lock");
    state_->name = std::move(name);
}

const std::string& PreferencesDomain::name() const { return state_->name; }
fs::path PreferencesDomain::filePath() const { return state_->file; }
fs::path PreferencesDomain::lockFilePath() const { return state_->lock; }

std::optional<PreferenceValue> PreferencesDomain::object(std::string_view key) const {
    const auto values = state_->load();
    if (auto it = values->find(key); it != values->end()) return it->second;
    return std::nullopt;
}

namespace {
template <typename T>
std::optional<T> typed(const std::optional<PreferenceValue>& value) {
    if (value) {
        if (const T* v = value->getIf<T>()) return *v;
    }
    return std::nullopt;
}
}  // namespace

std::optional<bool> PreferencesDomain::boolValue(std::string_view key) const { return typed<bool>(object(key)); }

bool PreferencesDomain::lenientBool(std::string_view key) const {
    const auto value = object(key);
    return value && lenientBoolean(*value);
}

std::optional<std::int64_t> PreferencesDomain::integerValue(std::string_view key) const {
    return typed<std::int64_t>(object(key));
}

std::optional<double> PreferencesDomain::doubleValue(std::string_view key) const {
    const auto value = object(key);
    if (value) {
        if (const auto* d = value->getIf<double>()) return *d;
        if (const auto* i = value->getIf<std::int64_t>()) return static_cast<double>(*i);
    }
    return std::nullopt;
}

std::optional<std::string> PreferencesDomain::stringValue(std::string_view key) const {
    return typed<std::string>(object(key));
}

std::optional<PreferenceData> PreferencesDomain::dataValue(std::string_view key) const {
    return typed<PreferenceData>(object(key));
}

std::optional<tolvane::Date> PreferencesDomain::dateValue(std::string_view key) const {
    return typed<tolvane::Date>(object(key));
}

std::optional<PreferenceArray> PreferencesDomain::arrayValue(std::string_view key) const {
    return typed<PreferenceArray>(object(key));
}

std::optional<std::vector<std::string>> PreferencesDomain::stringArrayValue(std::string_view key) const {
    const auto array = arrayValue(key);
    if (!array) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const auto& element : *array) {
        const auto* text = element.getIf<std::string>();
        if (text == nullptr) return std::nullopt;
        strings.push_back(*text);
    }
    return strings;
}

std::optional<PreferenceDictionary> PreferencesDomain::dictionaryValue(std::string_view key) const {
    return typed<PreferenceDictionary>(object(key));
}

std::vector<std::string> PreferencesDomain::keys() const {
    const auto values = state_->load();
    std::vector<std::string> keys;
    keys.reserve(values->size());
    for (const auto& entry : *values) keys.push_back(entry.first);
    return keys;
}

PreferenceDictionary PreferencesDomain::dictionaryRepresentation() const { return *state_->load(); }

void PreferencesDomain::set(std::string_view key, const PreferenceValue& value) {
    if (!isValidUTF8(key)) throw PreferenceValueError("a key must be UTF-8 text");
    validatePreferenceValue(value);
    state_->modify([&](PreferenceDictionary& document) {
        document.insert_or_assign(std::string(key), value);
        return true;
    });
}

void PreferencesDomain::remove(std::string_view key) {
    state_->modify([&](PreferenceDictionary& document) {
        const auto it = document.find(key);
        if (it == document.end()) return false;
        document.erase(it);
        return true;
    });
}

}  // namespace platform
