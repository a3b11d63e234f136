#pragma once
// A named preferences domain: the file "<folder>/<name>.json", where the
// folder is "$XDG_CONFIG_HOME/tolvane" (default "~/.config/tolvane"), next to
// its lock file "<name>.json.lock".
//
// Reads see the file as it is now (a cache is used only while the file is
// unchanged) and never fail: a missing or unreadable file reads as empty. A
// file that is not a JSON object is moved aside to
// "<name>.json.corrupt-<yyyyMMdd-HHmmss-SSS>" with a log line, never
// overwritten. Every write takes the lock file, re-reads the file, changes one
// key and replaces the file atomically (mode 0600), so writers in several
// processes never lose each other's keys. The wait for the lock file is
// bounded (`defaultLockWait` unless given): a write that meets a lock held
// longer fails with platform::LockFileError (timedOut) instead of hanging. A
// failed write throws (platform::FileError, of which LockFileError is one;
// PreferenceValueError for a value that cannot be stored).
//
// Copies of a PreferencesDomain share one handle; it may be used from any thread.

#include "platform/preferences/PreferenceValue.hpp"

#include "base/Error.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A domain name that cannot be a file name ("", ".", "..", "/" or NUL inside).
class PreferencesDomainNameError final : public tolvane::Error {
public:
    explicit PreferencesDomainNameError(std::string name) : name_(std::move(name)) {}
    [[nodiscard]] std::string description() const override {
        return "\"" + name_ + "\" is not a valid preferences domain name.";
    }
    [[nodiscard]] std::string typeName() const override { return "PreferencesDomainNameError"; }
    [[nodiscard]] std::string caseName() const override { return "invalidName"; }

private:
    std::string name_;
};

// "$XDG_CONFIG_HOME/tolvane" when that variable holds an absolute path,
// otherwise "$HOME/.config/tolvane", for the given environment or the process's.
[[nodiscard]] std::filesystem::path preferencesFolder(const std::map<std::string, std::string>& environment);
[[nodiscard]] std::filesystem::path preferencesFolder();

class PreferencesDomain {
public:
    // The domain shared by the desktop application and the command line.
    static constexpr std::string_view sharedDomainName = "com.tolvane.Tolvane";
    // The command-line program's own standard domain.
    static constexpr std::string_view standardDomainName = "tolvane-cli";

    // How long a write waits for another process's hold on the lock file.
    static constexpr std::chrono::milliseconds defaultLockWait = std::chrono::seconds(10);

    // The domain in preferencesFolder() of the process environment.
    explicit PreferencesDomain(std::string name);
    PreferencesDomain(std::string name, std::filesystem::path folder,
                      std::chrono::milliseconds lockWait = defaultLockWait);

    [[nodiscard]] static PreferencesDomain shared() { return PreferencesDomain(std::string(sharedDomainName)); }
    [[nodiscard]] static PreferencesDomain standard() { return PreferencesDomain(std::string(standardDomainName)); }

    [[nodiscard]] const std::string& name() const;
    [[nodiscard]] std::filesystem::path filePath() const;
    [[nodiscard]] std::filesystem::path lockFilePath() const;

    // The stored value of any type.
    [[nodiscard]] std::optional<PreferenceValue> object(std::string_view key) const;
    // Strict: only a stored Boolean counts.
    [[nodiscard]] std::optional<bool> boolValue(std::string_view key) const;
    // Lenient: see lenientBoolean(); an absent key is false.
    [[nodiscard]] bool lenientBool(std::string_view key) const;
    // Only a stored integer.
    [[nodiscard]] std::optional<std::int64_t> integerValue(std::string_view key) const;
    // A stored double or integer.
    [[nodiscard]] std::optional<double> doubleValue(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> stringValue(std::string_view key) const;
    [[nodiscard]] std::optional<PreferenceData> dataValue(std::string_view key) const;
    [[nodiscard]] std::optional<tolvane::Date> dateValue(std::string_view key) const;
    [[nodiscard]] std::optional<PreferenceArray> arrayValue(std::string_view key) const;
    // An array whose elements are all strings.
    [[nodiscard]] std::optional<std::vector<std::string>> stringArrayValue(std::string_view key) const;
    [[nodiscard]] std::optional<PreferenceDictionary> dictionaryValue(std::string_view key) const;

    // Stored keys in ascending order.
    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] PreferenceDictionary dictionaryRepresentation() const;

    void set(std::string_view key, const PreferenceValue& value);
    // Removing an absent key writes nothing and succeeds.
    void remove(std::string_view key);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
