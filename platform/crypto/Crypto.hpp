#pragma once
// Hashes, authenticated encryption and secure random bytes.
//
// SHA-1 and SHA-256 of bytes and of files (read in 1 MiB chunks), the git
// blob id, AES-256-GCM and random bytes from the system's secure source.
// Hex digests are lower case.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, for the functions below.
inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class CryptoError final : public tolvane::Error {
public:
    enum class Case {
        invalidKeySize,         // an AES-256 key is not 32 bytes
        invalidNonceSize,       // a GCM nonce is not 12 bytes
        invalidTagSize,         // a GCM tag is not 16 bytes
        authenticationFailure,  // the sealed data, tag, nonce, key or associated data do not match
        fileReadFailed,         // a file to hash could not be opened or read
        randomFailed,           // the secure random source failed
        internalFailure,        // the cryptography library reported an error
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {invalidKeySize, "invalidKeySize"},
            {invalidNonceSize, "invalidNonceSize"},
            {invalidTagSize, "invalidTagSize"},
            {authenticationFailure, "authenticationFailure"},
            {fileReadFailed, "fileReadFailed"},
            {randomFailed, "randomFailed"},
            {internalFailure, "internalFailure"},
        });
    }

    CryptoError(Case kind, std::string detail = {}, int code = 0);

    [[nodiscard]] Case kind() const { return case_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CryptoError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::string detail_;
    int code_;
};

enum class HashAlgorithm { sha1, sha256 };

// An incremental hash.
class Hasher {
public:
    explicit Hasher(HashAlgorithm algorithm);
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    ~Hasher();

    void update(ByteView data);
    void update(std::string_view text) { update(bytesOf(text)); }
    // The digest; the hasher cannot be updated afterwards.
    Bytes finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

using SHA1Digest = std::array<std::uint8_t, 20>;
using SHA256Digest = std::array<std::uint8_t, 32>;

// Lower-case hexadecimal, two digits per byte.
std::string hexString(ByteView bytes);

SHA1Digest sha1(ByteView data);
SHA256Digest sha256(ByteView data);
std::string sha1Hex(ByteView data);
std::string sha256Hex(ByteView data);
inline std::string sha1Hex(std::string_view text) { return sha1Hex(bytesOf(text)); }
inline std::string sha256Hex(std::string_view text) { return sha256Hex(bytesOf(text)); }

// Hashes of a file's bytes; throws `CryptoError::fileReadFailed`.
SHA1Digest sha1OfFile(const std::filesystem::path& path);
SHA256Digest sha256OfFile(const std::filesystem::path& path);
std::string sha1HexOfFile(const std::filesystem::path& path);
std::string sha256HexOfFile(const std::filesystem::path& path);

// The git object id of content stored as a blob: SHA-1 over "blob <size>",
// one NUL byte and the content, in hex.
std::string gitBlobID(ByteView content);
inline std::string gitBlobID(std::string_view content) { return gitBlobID(bytesOf(content)); }
std::string gitBlobIDOfFile(const std::filesystem::path& path);

// AES-256-GCM.
inline constexpr std::size_t kAESGCMKeySize = 32;
inline constexpr std::size_t kAESGCMNonceSize = 12;
inline constexpr std::size_t kAESGCMTagSize = 16;

struct AESGCMSealedBox {
    Bytes nonce;       // 12 bytes
    Bytes ciphertext;  // as long as the plaintext
    Bytes tag;         // 16 bytes

    // The ciphertext immediately followed by the tag.
    [[nodiscard]] Bytes ciphertextAndTag() const;
    // Splits a ciphertext-and-tag into its parts; throws `invalidTagSize` when
    // it is shorter than a tag.
    static AESGCMSealedBox fromCiphertextAndTag(ByteView nonce, ByteView ciphertextAndTag);

    bool operator==(const AESGCMSealedBox&) const = default;
};

// Encrypts `plaintext` under `key`, binding `associatedData`. A fresh random
// nonce is drawn unless one is given.
AESGCMSealedBox aesGCMSeal(ByteView key, ByteView plaintext, ByteView associatedData = {},
                           std::optional<ByteView> nonce = std::nullopt);

// Decrypts and verifies; throws `CryptoError::authenticationFailure` when
// anything was altered or the key or associated data differ.
Bytes aesGCMOpen(ByteView key, const AESGCMSealedBox& box, ByteView associatedData = {});

// Bytes from the system's cryptographically secure source.
Bytes randomBytes(std::size_t count);

// A fresh random AES-256 key.
inline Bytes makeAESGCMKey() { return randomBytes(kAESGCMKeySize); }

}  // namespace platform
