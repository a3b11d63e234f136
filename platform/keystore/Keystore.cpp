#include "platform/keystore/Keystore.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/Logger.hpp"
#include "platform/preferences/PreferenceCoding.hpp"
#include "platform/preferences/PreferencesDomain.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

namespace platform {
namespace fs = std::filesystem;

namespace {

const Logger& keystoreLog() {
    static const Logger logger("com.tolvane.platform", "Keystore");
    return logger;
}

void checkService(std::string_view service) {
    if (service.empty()) throw KeystoreError(KeystoreError::Case::invalidService, "A key store service name must not be empty.");
}

void checkAccount(std::string_view account) {
    if (!isValidUTF8(account)) {
        throw KeystoreError(KeystoreError::Case::invalidAccount, "A key store account name must be UTF-8 text.");
    }
}

// The items of a service file; none when it exists but cannot be decoded.
std::optional<PreferenceDictionary> readItems(const fs::path& file) {
    std::string text;
    try {
        text = readFile(file);
    } catch (const FileError& error) {
        if (error.code() == ENOENT) return PreferenceDictionary{};
        throw;
    }
    return decodePreferenceDocument(text);
}

// The items of a service file, a corrupt file moved aside first (an empty
// set then); the caller holds the lock file.
PreferenceDictionary readItemsForUpdate(const fs::path& file, std::string_view service) {
    auto items = readItems(file);
    if (items) return std::move(*items);
    const fs::path moved = moveItemWithoutOverwrite(file, file.string() + corruptFileSuffix());
    keystoreLog().error("keystore_file_corrupt", {{"service", service}, {"moved_to", privateValue(moved)}});
    return {};
}

void modifyItems(const fs::path& folder, const fs::path& file, std::string_view service,
                 const std::function<bool(PreferenceDictionary&)>& change) {
    ensurePrivateDirectory(folder, ::getuid());
    LockFileGuard guard(file.string() + ".lock");
    auto items = std::optional(readItemsForUpdate(file, service));
    if (!change(*items)) return;
    replaceItem(file, encodePreferenceDocument(*items), {.mode = 0600});
}

}  // namespace

std::string encodedServiceName(std::string_view service) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t i = 0; i < service.size(); ++i) {
        const auto c = static_cast<unsigned char>(service[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > 0);
        if (plain) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    return name;
}

Keystore::Keystore() : Keystore(defaultFolder()) {}

Keystore::Keystore(fs::path folder) : folder_(std::move(folder)) {}

fs::path Keystore::defaultFolder() { return preferencesFolder() / "keystore"; }

fs::path Keystore::fileForService(std::string_view service) const {
    checkService(service);
    return folder_ / (encodedServiceName(service) + ".json");
}

std::optional<std::string> Keystore::get(std::string_view service, std::string_view account) const {
    const fs::path file = fileForService(service);
    checkAccount(account);
    const auto items = readItems(file);
    if (!items) {
        // A corrupt file is moved aside, as a write would do, so that it is
        // kept for inspection and not read again on every start.
        try {
            LockFileGuard guard(file.string() + ".lock");
            (void)readItemsForUpdate(file, service);
        } catch (const FileError& error) {
            keystoreLog().error("keystore_file_unreadable", {{"service", service}, {"error", error.caseName()}});
        }
        return std::nullopt;
    }
    const auto it = items->find(account);
    if (it == items->end()) return std::nullopt;
    const auto* data = it->second.getIf<PreferenceData>();
    if (data == nullptr) return std::nullopt;
    return std::string(data->begin(), data->end());
}

void Keystore::set(std::string_view service, std::string_view account, std::string_view value) {
    const fs::path file = fileForService(service);
    checkAccount(account);
    PreferenceData data(value.begin(), value.end());
    modifyItems(folder_, file, service, [&](PreferenceDictionary& items) {
        items.insert_or_assign(std::string(account), PreferenceValue(std::move(data)));
        return true;
    });
}

void Keystore::remove(std::string_view service, std::string_view account) {
    const fs::path file = fileForService(service);
    checkAccount(account);
    std::error_code missing;
    if (!fs::exists(file, missing) && !missing) return;  // nothing stored for this service
    modifyItems(folder_, file, service, [&](PreferenceDictionary& items) {
        const auto it = items.find(account);
        if (it == items.end()) return false;
        items.erase(it);
        return true;
    });
}

}  // namespace platform
