#pragma once
// The OpenSSL functions of this layer, loaded the first time one is used: a
// command that never hashes or encrypts does not load libcrypto. For
// Crypto.cpp and Base64.cpp only.

#include <openssl/evp.h>

namespace platform {

struct LibCrypto {
    decltype(&::EVP_sha1) sha1;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_aes_256_gcm) aes256GCM;
    decltype(&::EVP_MD_CTX_new) mdContextNew;
    decltype(&::EVP_MD_CTX_free) mdContextFree;
    decltype(&::EVP_DigestInit_ex) digestInit;
    decltype(&::EVP_DigestUpdate) digestUpdate;
    decltype(&::EVP_DigestFinal_ex) digestFinal;
    decltype(&::EVP_CIPHER_CTX_new) cipherContextNew;
    decltype(&::EVP_CIPHER_CTX_free) cipherContextFree;
    decltype(&::EVP_CIPHER_CTX_ctrl) cipherContextControl;
    decltype(&::EVP_EncryptInit_ex) encryptInit;
    decltype(&::EVP_EncryptUpdate) encryptUpdate;
    decltype(&::EVP_EncryptFinal_ex) encryptFinal;
    decltype(&::EVP_DecryptInit_ex) decryptInit;
    decltype(&::EVP_DecryptUpdate) decryptUpdate;
    decltype(&::EVP_DecryptFinal_ex) decryptFinal;
    decltype(&::EVP_EncodeBlock) encodeBlock;
    decltype(&::EVP_DecodeBlock) decodeBlock;
};

// Loads libcrypto on first use (thread-safe). Throws SharedLibraryError when
// it cannot be loaded.
[[nodiscard]] const LibCrypto& libCrypto();

}  // namespace platform
