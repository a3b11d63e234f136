#pragma once
// The key store (platform/keystore) under one service name, as a
// KeyValueStore: the item name is the account, the value is UTF-8 text.
//
// Every operation holds one process-wide lock for its whole duration, so the
// read-change-write of one process never interleaves with another of the
// same process (the key store's own lock file orders processes). A stored
// value that is not UTF-8 text reads as none. Any failure of the key store
// (an unsafe folder, an unreadable file, a name it refuses) throws
// KeychainError with the errno-style status; secret values never appear in
// errors or logs.
//
// On Linux the key store is a 0600 file in a 0700 folder of the user: it is
// private to the user but not encrypted.

#include "core/keychain/KeyValueStore.hpp"

#include "base/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class KeychainError final : public Error {
public:
    explicit KeychainError(int status) : status_(status) {}
    [[nodiscard]] std::string description() const override {
        return "Key store error (status " + std::to_string(status_) + ").";
    }
    [[nodiscard]] std::string typeName() const override { return "KeychainError"; }
    [[nodiscard]] std::string caseName() const override { return "status"; }
    [[nodiscard]] int status() const { return status_; }

private:
    int status_;
};

class KeychainKeyValueStore final : public KeyValueStore {
public:
    // Over the key store's default folder.
    explicit KeychainKeyValueStore(std::string service);
    // Over the key store in `folder` (tests).
    KeychainKeyValueStore(std::string service, std::filesystem::path folder);

    [[nodiscard]] std::optional<std::string> getString(std::string_view key) override;
    void setString(std::string_view value, std::string_view key) override;
    void remove(std::string_view key) override;

    [[nodiscard]] const std::string& service() const { return service_; }

private:
    std::string service_;
    std::optional<std::filesystem::path> folder_;
};

}  // namespace tolvane
