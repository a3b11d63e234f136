#include "core/sharing/ShareCredentialStore.hpp"

#include "base/JSONEncoder.hpp"
#include "platform/crypto/Base64.hpp"
#include "core/keychain/KeychainKeyValueStore.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

std::string contentKeyItem(std::string_view remoteShareId) {
    return std::string(ShareCredentialStore::contentKeyPrefix) + std::string(remoteShareId);
}

json parseObject(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) throw ShareCredentialDecodingError("The given data was not valid JSON.");
    if (!value.is_object()) {
        throw ShareCredentialDecodingError("Expected to decode Dictionary<String, Any> but found another value.");
    }
    return value;
}

const json& requiredCredentialField(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw ShareCredentialDecodingError(std::string("No value associated with key \"") + key + "\".");
    }
    return *it;
}

std::string requiredString(const json& object, const char* key) {
    const auto& value = requiredCredentialField(object, key);
    if (!value.is_string()) {
        throw ShareCredentialDecodingError(std::string("Expected to decode String for key \"") + key + "\".");
    }
    return value.get<std::string>();
}

bool requiredBool(const json& object, const char* key) {
    const auto& value = requiredCredentialField(object, key);
    if (!value.is_boolean()) {
        throw ShareCredentialDecodingError(std::string("Expected to decode Bool for key \"") + key + "\".");
    }
    return value.get<bool>();
}

std::int64_t requiredInteger(const json& object, const char* key) {
    const auto& value = requiredCredentialField(object, key);
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
    }
    throw ShareCredentialDecodingError(std::string("Expected to decode Int for key \"") + key + "\".");
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw ShareCredentialDecodingError(std::string("Expected to decode String for key \"") + key + "\".");
    }
    return it->get<std::string>();
}

void putOptional(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

std::string encodeCompact(const json& value) {
    return JSONEncoder(JSONEncoder::Options{.pretty = false, .sortedKeys = false, .escapeSlashes = true,
                                            .dateForm = JSONDateForm::secondsSinceReferenceDate})
        .encode(value);
}

}  // namespace

ShareCredentialStore::ShareCredentialStore()
    : ShareCredentialStore(std::make_shared<KeychainKeyValueStore>(std::string(serviceName))) {}

ShareCredentialStore::ShareCredentialStore(std::shared_ptr<KeyValueStore> store) : store_(std::move(store)) {}

std::optional<ShareDeviceCredential> ShareCredentialStore::loadCredential(std::string_view key) {
    const auto text = store_->getString(key);
    if (!text) return std::nullopt;
    const json object = parseObject(*text);
    const auto ownerId = requiredString(object, "ownerId");
    const auto selectorText = requiredString(object, "selector");
    const auto secretText = requiredString(object, "secret");
    const auto generation = requiredInteger(object, "generation");
    const auto idempotencyKey = optionalString(object, "pendingRecoveryIdempotencyKey");
    const auto replacementVerifier = optionalString(object, "pendingRecoveryReplacementVerifier");

    const auto selector = platform::base64URLDecoded(selectorText);
    const auto secret = platform::base64URLDecoded(secretText);
    if (!selector || !secret || selector->size() != ShareDeviceToken::selectorByteCount ||
        secret->size() != ShareDeviceToken::secretByteCount) {
        throw ShareCredentialStoreError();
    }
    return ShareDeviceCredential{ownerId, ShareDeviceToken(*selector, *secret), generation, idempotencyKey,
                                 replacementVerifier};
}

void ShareCredentialStore::saveCredential(const ShareDeviceCredential& credential, std::string_view key) {
    json object = json::object();
    object["ownerId"] = credential.ownerId;
    object["selector"] = platform::base64URLEncoded(credential.token.selector);
    object["secret"] = platform::base64URLEncoded(credential.token.secret);
    object["generation"] = credential.credentialGeneration;
    putOptional(object, "pendingRecoveryIdempotencyKey", credential.pendingRecoveryIdempotencyKey);
    putOptional(object, "pendingRecoveryReplacementVerifier", credential.pendingRecoveryReplacementVerifier);
    store_->setString(encodeCompact(object), key);
}

std::optional<ShareDeviceCredential> ShareCredentialStore::loadDeviceCredential() {
    return loadCredential(deviceCredentialKey);
}

void ShareCredentialStore::saveDeviceCredential(const ShareDeviceCredential& credential) {
    saveCredential(credential, deviceCredentialKey);
}

void ShareCredentialStore::clearDeviceCredential() { store_->remove(deviceCredentialKey); }

std::optional<ShareDeviceCredential> ShareCredentialStore::loadPendingDeviceCredential() {
    return loadCredential(pendingDeviceCredentialKey);
}

void ShareCredentialStore::savePendingDeviceCredential(const ShareDeviceCredential& credential) {
    saveCredential(credential, pendingDeviceCredentialKey);
}

void ShareCredentialStore::clearPendingDeviceCredential() { store_->remove(pendingDeviceCredentialKey); }

std::optional<SharePendingRecoveryConfiguration> ShareCredentialStore::loadPendingRecoveryConfiguration() {
    const auto text = store_->getString(pendingRecoveryConfigurationKey);
    if (!text) return std::nullopt;
    const json object = parseObject(*text);
    SharePendingRecoveryConfiguration configuration;
    configuration.intendedVerifier = optionalString(object, "intendedVerifier");
    configuration.generatedToken = optionalString(object, "generatedToken");
    configuration.idempotencyKey = requiredString(object, "idempotencyKey");
    configuration.isConfirmed = requiredBool(object, "isConfirmed");
    configuration.currentToken = optionalString(object, "currentToken");
    configuration.isInitialSetup = requiredBool(object, "isInitialSetup");
    return configuration;
}

void ShareCredentialStore::savePendingRecoveryConfiguration(const SharePendingRecoveryConfiguration& configuration) {
    json object = json::object();
    putOptional(object, "intendedVerifier", configuration.intendedVerifier);
    putOptional(object, "generatedToken", configuration.generatedToken);
    object["idempotencyKey"] = configuration.idempotencyKey;
    object["isConfirmed"] = configuration.isConfirmed;
    putOptional(object, "currentToken", configuration.currentToken);
    object["isInitialSetup"] = configuration.isInitialSetup;
    store_->setString(encodeCompact(object), pendingRecoveryConfigurationKey);
}

void ShareCredentialStore::clearPendingRecoveryConfiguration() { store_->remove(pendingRecoveryConfigurationKey); }

std::optional<ShareContentKey> ShareCredentialStore::loadContentKey(std::string_view remoteShareId) {
    const auto text = store_->getString(contentKeyItem(remoteShareId));
    if (!text) return std::nullopt;
    try {
        return ShareContentKey(*text);
    } catch (const ShareLinkError&) {
        return std::nullopt;  // a damaged key item reads like a missing one
    }
}

void ShareCredentialStore::saveContentKey(const ShareContentKey& key, std::string_view remoteShareId) {
    store_->setString(key.rawValue(), contentKeyItem(remoteShareId));
}

void ShareCredentialStore::removeContentKey(std::string_view remoteShareId) {
    store_->remove(contentKeyItem(remoteShareId));
}

}  // namespace tolvane
