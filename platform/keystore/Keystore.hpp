#pragma once
// The key store: secret values by service and account. Each service is one
// file "<folder>/<service>.json" (mode 0600) in a private folder (0700,
// refused when it is a symlink or owned by another user), where the folder is
// "$XDG_CONFIG_HOME/tolvane/keystore" by default. The service name is encoded
// for the file name (bytes other than letters, digits, ".", "_" and "-", and
// a leading ".", become "%XX"), so no name can leave the folder. Writes take
// "<service>.json.lock", re-read the file, change one item and replace the
// file atomically. Values are never logged.
//
// A file that cannot be decoded is moved aside ("<file>.corrupt-<time>") by
// the next write, never overwritten; reads treat it as holding no items.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class KeystoreError final : public tolvane::Error {
public:
    enum class Case { invalidService, invalidAccount };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({{invalidService, "invalidService"}, {invalidAccount, "invalidAccount"}});
    }
    KeystoreError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return detail_; }
    [[nodiscard]] std::string typeName() const override { return "KeystoreError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    [[nodiscard]] Case errorCase() const { return case_; }

private:
    Case case_;
    std::string detail_;
};

// The file-name form of a service name ("com.tolvane.llm" stays as it is).
[[nodiscard]] std::string encodedServiceName(std::string_view service);

class Keystore {
public:
    // The default folder of the process environment.
    Keystore();
    explicit Keystore(std::filesystem::path folder);

    [[nodiscard]] static std::filesystem::path defaultFolder();
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] std::filesystem::path fileForService(std::string_view service) const;

    // None when the item does not exist. Throws KeystoreError for an empty
    // service and FileError when the folder is unsafe or the file unreadable.
    [[nodiscard]] std::optional<std::string> get(std::string_view service, std::string_view account) const;
    // Adds or replaces the item. Accounts must be UTF-8 text; values may be any bytes.
    void set(std::string_view service, std::string_view account, std::string_view value);
    // Removes the item; a missing item (or service) is not an error.
    void remove(std::string_view service, std::string_view account);

private:
    std::filesystem::path folder_;
};

}  // namespace platform
