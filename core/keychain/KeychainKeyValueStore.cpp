#include "core/keychain/KeychainKeyValueStore.hpp"

#include "base/UTF8.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/keystore/Keystore.hpp"

#include <cerrno>
#include <mutex>
#include <system_error>

namespace tolvane {

namespace {

// One lock for every key-store call of the process.
std::mutex& keychainMutex() {
    static std::mutex mutex;
    return mutex;
}

int statusOf(int code) { return code != 0 ? code : EIO; }

// Runs one key-store call under the process-wide lock, turning its failures
// into KeychainError.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
    std::lock_guard lock(keychainMutex());
    try {
        return body();
    } catch (const platform::FileError& error) {
        throw KeychainError(statusOf(error.code()));
    } catch (const platform::KeystoreError&) {
        throw KeychainError(EINVAL);
    } catch (const std::system_error& error) {
        throw KeychainError(statusOf(error.code().value()));
    }
}

}  // namespace

KeychainKeyValueStore::KeychainKeyValueStore(std::string service) : service_(std::move(service)) {}

KeychainKeyValueStore::KeychainKeyValueStore(std::string service, std::filesystem::path folder)
    : service_(std::move(service)), folder_(std::move(folder)) {}

std::optional<std::string> KeychainKeyValueStore::getString(std::string_view key) {
    return guarded([&]() -> std::optional<std::string> {
        const platform::Keystore keystore = folder_ ? platform::Keystore(*folder_) : platform::Keystore();
        auto value = keystore.get(service_, key);
        if (value && !isValidUTF8(*value)) return std::nullopt;
        return value;
    });
}

void KeychainKeyValueStore::setString(std::string_view value, std::string_view key) {
    guarded([&] {
        platform::Keystore keystore = folder_ ? platform::Keystore(*folder_) : platform::Keystore();
        keystore.set(service_, key, value);
    });
}

void KeychainKeyValueStore::remove(std::string_view key) {
    guarded([&] {
        platform::Keystore keystore = folder_ ? platform::Keystore(*folder_) : platform::Keystore();
        keystore.remove(service_, key);
    });
}

}  // namespace tolvane
