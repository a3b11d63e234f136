#include "core/sharing/ShareCredentialStore.hpp"

#include "core/keychain/KeychainKeyValueStore.hpp"

#include "platform/crypto/Base64.hpp"
#include "platform/keystore/Keystore.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace tolvane {
namespace {

class MemoryStore final : public KeyValueStore {
public:
    std::optional<std::string> getString(std::string_view key) override {
        const auto it = items.find(std::string(key));
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    void setString(std::string_view value, std::string_view key) override { items[std::string(key)] = value; }
    void remove(std::string_view key) override { items.erase(std::string(key)); }
    std::map<std::string, std::string> items;
};

std::vector<std::uint8_t> filled(std::size_t count, std::uint8_t value) { return std::vector<std::uint8_t>(count, value); }

ShareDeviceCredential sampleCredential() {
    return {"owner-1", ShareDeviceToken(filled(16, 0xfb), filled(32, 0xff)), 3, std::nullopt, std::nullopt};
}

TEST(ShareCredentialStoreTests, EmptyStoreLoadsNothing) {
    auto memory = std::make_shared<MemoryStore>();
    ShareCredentialStore store(memory);
    EXPECT_FALSE(store.loadDeviceCredential());
    EXPECT_FALSE(store.loadPendingDeviceCredential());
    EXPECT_FALSE(store.loadPendingRecoveryConfiguration());
    EXPECT_FALSE(store.loadContentKey("share"));
}

TEST(ShareCredentialStoreTests, CredentialRoundTripsInItsStoredForm) {
    auto memory = std::make_shared<MemoryStore>();
    ShareCredentialStore store(memory);
    const auto credential = sampleCredential();
    store.saveDeviceCredential(credential);
    EXPECT_EQ(store.loadDeviceCredential(), credential);
    EXPECT_FALSE(store.loadPendingDeviceCredential()) << "the two credential items are independent";

    const auto stored = nlohmann::json::parse(memory->items.at("device.credential"));
    EXPECT_EQ(stored.at("selector").get<std::string>().size(), 22u);
    EXPECT_EQ(stored.at("secret").get<std::string>().size(), 43u);
    EXPECT_EQ(memory->items.at("device.credential").find('='), std::string::npos);
    EXPECT_FALSE(stored.contains("pendingRecoveryIdempotencyKey"));
    EXPECT_FALSE(stored.contains("pendingRecoveryReplacementVerifier"));

    auto pending = credential;
    pending.credentialGeneration = 0;
    pending.pendingRecoveryIdempotencyKey = "key";
    store.savePendingDeviceCredential(pending);
    EXPECT_EQ(store.loadPendingDeviceCredential(), pending);
    EXPECT_EQ(store.loadDeviceCredential(), credential);
}

TEST(ShareCredentialStoreTests, DamagedCredentialItemsFailWithoutBeingRemoved) {
    const std::string secret = platform::base64URLEncoded(filled(32, 1));
    struct Case {
        std::string json;
        bool corruptedRecord;
    };
    const std::vector<Case> cases = {
        {R"({"ownerId":"o","selector":")" + platform::base64URLEncoded(filled(16, 1)) + R"(==","secret":")" + secret +
             R"(","generation":1})",
         true},
        {R"({"ownerId":"o","selector":")" + platform::base64URLEncoded(filled(15, 1)) + R"(","secret":")" + secret +
             R"(","generation":1})",
         true},
        {R"({"ownerId":"o","selector":")" + platform::base64URLEncoded(filled(16, 1)) + R"(","secret":")" + secret +
             R"("})",
         false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        auto memory = std::make_shared<MemoryStore>();
        memory->items["device.credential"] = c.json;
        ShareCredentialStore store(memory);
        if (c.corruptedRecord) {
            EXPECT_THROW((void)store.loadDeviceCredential(), ShareCredentialStoreError) << c.json;
        } else {
            EXPECT_THROW((void)store.loadDeviceCredential(), ShareCredentialDecodingError) << c.json;
        }
        EXPECT_EQ(memory->items.count("device.credential"), 1u);
    }
}

TEST(ShareCredentialStoreTests, PendingRecoveryConfigurationWritesOnlyPresentMembers) {
    auto memory = std::make_shared<MemoryStore>();
    ShareCredentialStore store(memory);
    const SharePendingRecoveryConfiguration configuration{std::nullopt, std::nullopt, "idem", false, std::nullopt,
                                                          true};
    store.savePendingRecoveryConfiguration(configuration);
    const auto stored = nlohmann::json::parse(memory->items.at("device.pendingRecoveryConfiguration"));
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"idempotencyKey":"idem","isConfirmed":false,"isInitialSetup":true})"));
    EXPECT_EQ(store.loadPendingRecoveryConfiguration(), configuration);
    store.clearPendingRecoveryConfiguration();
    EXPECT_FALSE(store.loadPendingRecoveryConfiguration());
}

TEST(ShareCredentialStoreTests, ContentKeysArePerShareAndDamagedOnesReadAsMissing) {
    auto memory = std::make_shared<MemoryStore>();
    ShareCredentialStore store(memory);
    const auto key = ShareContentKey::generate();
    store.saveContentKey(key, "share-a");
    EXPECT_EQ(memory->items.at("contentKey.share-a"), key.rawValue());
    EXPECT_EQ(store.loadContentKey("share-a"), key);
    EXPECT_FALSE(store.loadContentKey("share-b"));

    memory->items["contentKey.short"] = std::string(42, 'A');
    memory->items["contentKey.padded"] = std::string(42, 'A') + "=";
    EXPECT_FALSE(store.loadContentKey("short"));
    EXPECT_FALSE(store.loadContentKey("padded"));
}

TEST(ShareCredentialStoreTests, KeyStoreBackedRemovalOfMissingKeySucceeds) {
    testing::TempState state;
    ShareCredentialStore store;
    const auto* keychain = dynamic_cast<const KeychainKeyValueStore*>(store.store().get());
    ASSERT_NE(keychain, nullptr);
    EXPECT_EQ(keychain->service(), "com.tolvane.sharing");
    EXPECT_NO_THROW(store.removeContentKey("never-stored"));
    const auto key = ShareContentKey::generate();
    store.saveContentKey(key, "share");
    EXPECT_EQ(platform::Keystore().get("com.tolvane.sharing", "contentKey.share"), key.rawValue());
    store.removeContentKey("share");
    EXPECT_FALSE(store.loadContentKey("share"));
    EXPECT_NO_THROW(store.clearDeviceCredential());
}

}  // namespace
}  // namespace tolvane
