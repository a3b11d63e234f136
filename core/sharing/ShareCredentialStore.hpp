#pragma once
// The device's sharing secrets in the key store: the device credential, the
// credential an ownership recovery is moving in, an unsettled recovery-code
// change and the content key of every share published here. The store knows
// the item names and stored forms only; it has no policy and no cache.

#include "base/Error.hpp"
#include "core/keychain/KeyValueStore.hpp"
#include "core/sharing/ShareContentKey.hpp"
#include "core/sharing/ShareDeviceToken.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct ShareDeviceCredential {
    std::string ownerId;
    ShareDeviceToken token;
    std::int64_t credentialGeneration = 0;
    std::optional<std::string> pendingRecoveryIdempotencyKey;
    std::optional<std::string> pendingRecoveryReplacementVerifier;

    bool operator==(const ShareDeviceCredential&) const = default;
};

struct SharePendingRecoveryConfiguration {
    std::optional<std::string> intendedVerifier;
    std::optional<std::string> generatedToken;
    std::string idempotencyKey;
    bool isConfirmed = false;
    std::optional<std::string> currentToken;
    bool isInitialSetup = false;

    bool operator==(const SharePendingRecoveryConfiguration&) const = default;
};

class ShareCredentialStoreError final : public Error {
public:
    [[nodiscard]] std::string description() const override {
        return "The operation couldn't be completed. (ShareCredentialStoreError error 0.)";
    }
    [[nodiscard]] std::string typeName() const override { return "ShareCredentialStoreError"; }
    [[nodiscard]] std::string caseName() const override { return "corruptedRecord"; }
};

// A stored JSON item that does not decode as its record.
class ShareCredentialDecodingError final : public Error {
public:
    explicit ShareCredentialDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

class ShareCredentialStoring {
public:
    virtual ~ShareCredentialStoring() = default;
    [[nodiscard]] virtual std::optional<ShareDeviceCredential> loadDeviceCredential() = 0;
    virtual void saveDeviceCredential(const ShareDeviceCredential& credential) = 0;
    virtual void clearDeviceCredential() = 0;
    [[nodiscard]] virtual std::optional<ShareDeviceCredential> loadPendingDeviceCredential() = 0;
    virtual void savePendingDeviceCredential(const ShareDeviceCredential& credential) = 0;
    virtual void clearPendingDeviceCredential() = 0;
    [[nodiscard]] virtual std::optional<SharePendingRecoveryConfiguration> loadPendingRecoveryConfiguration() = 0;
    virtual void savePendingRecoveryConfiguration(const SharePendingRecoveryConfiguration& configuration) = 0;
    virtual void clearPendingRecoveryConfiguration() = 0;
    [[nodiscard]] virtual std::optional<ShareContentKey> loadContentKey(std::string_view remoteShareId) = 0;
    virtual void saveContentKey(const ShareContentKey& key, std::string_view remoteShareId) = 0;
    virtual void removeContentKey(std::string_view remoteShareId) = 0;
};

class ShareCredentialStore final : public ShareCredentialStoring {
public:
    static constexpr std::string_view serviceName = "com.tolvane.sharing";
    static constexpr std::string_view deviceCredentialKey = "device.credential";
    static constexpr std::string_view pendingDeviceCredentialKey = "device.pendingCredential";
    static constexpr std::string_view pendingRecoveryConfigurationKey = "device.pendingRecoveryConfiguration";
    static constexpr std::string_view contentKeyPrefix = "contentKey.";

    // Over a KeychainKeyValueStore for "com.tolvane.sharing".
    ShareCredentialStore();
    explicit ShareCredentialStore(std::shared_ptr<KeyValueStore> store);

    [[nodiscard]] std::optional<ShareDeviceCredential> loadDeviceCredential() override;
    void saveDeviceCredential(const ShareDeviceCredential& credential) override;
    void clearDeviceCredential() override;
    [[nodiscard]] std::optional<ShareDeviceCredential> loadPendingDeviceCredential() override;
    void savePendingDeviceCredential(const ShareDeviceCredential& credential) override;
    void clearPendingDeviceCredential() override;
    [[nodiscard]] std::optional<SharePendingRecoveryConfiguration> loadPendingRecoveryConfiguration() override;
    void savePendingRecoveryConfiguration(const SharePendingRecoveryConfiguration& configuration) override;
    void clearPendingRecoveryConfiguration() override;
    [[nodiscard]] std::optional<ShareContentKey> loadContentKey(std::string_view remoteShareId) override;
    void saveContentKey(const ShareContentKey& key, std::string_view remoteShareId) override;
    void removeContentKey(std::string_view remoteShareId) override;

    [[nodiscard]] const std::shared_ptr<KeyValueStore>& store() const { return store_; }

private:
    std::optional<ShareDeviceCredential> loadCredential(std::string_view key);
    void saveCredential(const ShareDeviceCredential& credential, std::string_view key);

    std::shared_ptr<KeyValueStore> store_;
};

}  // namespace tolvane
