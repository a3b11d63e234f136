#include "platform/crypto/LibCrypto.hpp"

#include "platform/loader/SharedLibrary.hpp"

#include <openssl/opensslv.h>

namespace platform {

const LibCrypto& libCrypto() {
    static const LibCrypto table = [] {
        const auto library = SharedLibrary::open({"libcrypto.so." TOLVANE_STRINGIFY(OPENSSL_SHLIB_VERSION)});
#define TOLVANE_CRYPTO_SYMBOL(function) library.symbol<decltype(::function)>(#function)
        return LibCrypto{
            .sha1 = TOLVANE_CRYPTO_SYMBOL(EVP_sha1),
            .sha256 = TOLVANE_CRYPTO_SYMBOL(EVP_sha256),
            .aes256GCM = TOLVANE_CRYPTO_SYMBOL(EVP_aes_256_gcm),
            .mdContextNew = TOLVANE_CRYPTO_SYMBOL(EVP_MD_CTX_new),
            .mdContextFree = TOLVANE_CRYPTO_SYMBOL(EVP_MD_CTX_free),
            .digestInit = TOLVANE_CRYPTO_SYMBOL(EVP_DigestInit_ex),
            .digestUpdate = TOLVANE_CRYPTO_SYMBOL(EVP_DigestUpdate),
            .digestFinal = TOLVANE_CRYPTO_SYMBOL(EVP_DigestFinal_ex),
            .cipherContextNew = TOLVANE_CRYPTO_SYMBOL(EVP_CIPHER_CTX_new),
            .cipherContextFree = TOLVANE_CRYPTO_SYMBOL(EVP_CIPHER_CTX_free),
            .cipherContextControl = TOLVANE_CRYPTO_SYMBOL(EVP_CIPHER_CTX_ctrl),
            .encryptInit = TOLVANE_CRYPTO_SYMBOL(EVP_EncryptInit_ex),
            .encryptUpdate = TOLVANE_CRYPTO_SYMBOL(EVP_EncryptUpdate),
            .encryptFinal = TOLVANE_CRYPTO_SYMBOL(EVP_EncryptFinal_ex),
            .decryptInit = TOLVANE_CRYPTO_SYMBOL(EVP_DecryptInit_ex),
            .decryptUpdate = TOLVANE_CRYPTO_SYMBOL(EVP_DecryptUpdate),
            .decryptFinal = TOLVANE_CRYPTO_SYMBOL(EVP_DecryptFinal_ex),
            .encodeBlock = TOLVANE_CRYPTO_SYMBOL(EVP_EncodeBlock),
            .decodeBlock = TOLVANE_CRYPTO_SYMBOL(EVP_DecodeBlock),
        };
#undef TOLVANE_CRYPTO_SYMBOL
    }();
    return table;
}

}  // namespace platform
