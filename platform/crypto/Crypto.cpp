#include "platform/crypto/Crypto.hpp"

#include "platform/fs/UniqueFd.hpp"
#include "platform/crypto/LibCrypto.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kFileChunkSize = 1024 * 1024;

const EVP_MD* digestOf(HashAlgorithm algorithm) {
    return algorithm == HashAlgorithm::sha1 ? libCrypto().sha1() : libCrypto().sha256();
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = libCrypto().cipherContextNew();
    ~CipherContext() { libCrypto().cipherContextFree(ctx); }
    CipherContext() = default;
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
};

void require(bool ok, const char* what) {
    if (!ok) throw CryptoError(CryptoError::Case::internalFailure, what);
}

int intSize(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw CryptoError(CryptoError::Case::internalFailure, "data too large for one operation");
    }
    return static_cast<int>(size);
}

class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!fd_) throw CryptoError(CryptoError::Case::fileReadFailed, path.string(), errno);
    }

    std::uint64_t size() const {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) throw CryptoError(CryptoError::Case::fileReadFailed, path_.string(), errno);
        return static_cast<std::uint64_t>(st.st_size);
    }

    // Feeds the whole file to the hasher; returns the number of bytes read.
    std::uint64_t feed(Hasher& hasher) const {
        Bytes buffer(kFileChunkSize);
        std::uint64_t total = 0;
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw CryptoError(CryptoError::Case::fileReadFailed, path_.string(), errno);
            }
            if (n == 0) return total;
            hasher.update(ByteView(buffer.data(), static_cast<std::size_t>(n)));
            total += static_cast<std::uint64_t>(n);
        }
    }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

template <std::size_t N>
std::array<std::uint8_t, N> toArray(const Bytes& bytes) {
    std::array<std::uint8_t, N> result{};
    std::copy_n(bytes.begin(), N, result.begin());
    return result;
}

Bytes hashFile(HashAlgorithm algorithm, const std::filesystem::path& path) {
    InputFile file(path);
    Hasher hasher(algorithm);
    file.feed(hasher);
    return hasher.finish();
}

}  // namespace

CryptoError::CryptoError(Case kind, std::string detail, int code)
    : case_(kind), detail_(std::move(detail)), code_(code) {}

std::string CryptoError::description() const {
    switch (case_) {
        case Case::invalidKeySize: return "The encryption key must be 32 bytes long.";
        case Case::invalidNonceSize: return "The encryption nonce must be 12 bytes long.";
        case Case::invalidTagSize: return "The authentication tag must be 16 bytes long.";
        case Case::authenticationFailure: return "The encrypted data could not be authenticated.";
        case Case::fileReadFailed: {
            std::string text = "The file " + detail_ + " could not be read";
            if (code_ != 0) text += std::string(": ") + std::strerror(code_);
            return text + ".";
        }
        case Case::randomFailed: return "The secure random source failed.";
        case Case::internalFailure: return "A cryptographic operation failed: " + detail_ + ".";
    }
    return "A cryptographic operation failed.";
}

struct Hasher::State {
    EVP_MD_CTX* ctx = libCrypto().mdContextNew();
    bool finished = false;
    ~State() { libCrypto().mdContextFree(ctx); }
};

Hasher::Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
    require(state_->ctx != nullptr && libCrypto().digestInit(state_->ctx, digestOf(algorithm), nullptr) == 1,
            "starting a hash");
}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(ByteView data) {
    if (state_->finished) tolvane::fatal("Hasher updated after finish");
    if (data.empty()) return;
    require(libCrypto().digestUpdate(state_->ctx, data.data(), data.size()) == 1, "hashing");
}

Bytes Hasher::finish() {
    if (state_->finished) tolvane::fatal("Hasher finished twice");
    state_->finished = true;
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    require(libCrypto().digestFinal(state_->ctx, digest.data(), &length) == 1, "finishing a hash");
    digest.resize(length);
    return digest;
}

std::string hexString(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

SHA1Digest sha1(ByteView data) {
    Hasher hasher(HashAlgorithm::sha1);
    hasher.update(data);
    return toArray<20>(hasher.finish());
}

SHA256Digest sha256(ByteView data) {
    Hasher hasher(HashAlgorithm::sha256);
    hasher.update(data);
    return toArray<32>(hasher.finish());
}

std::string sha1Hex(ByteView data) { return hexString(sha1(data)); }
std::string sha256Hex(ByteView data) { return hexString(sha256(data)); }

SHA1Digest sha1OfFile(const std::filesystem::path& path) { return toArray<20>(hashFile(HashAlgorithm::sha1, path)); }
SHA256Digest sha256OfFile(const std::filesystem::path& path) {
    return toArray<32>(hashFile(HashAlgorithm::sha256, path));
}
std::string sha1HexOfFile(const std::filesystem::path& path) { return hexString(sha1OfFile(path)); }
std::string sha256HexOfFile(const std::filesystem::path& path) { return hexString(sha256OfFile(path)); }

std::string gitBlobID(ByteView content) {
    Hasher hasher(HashAlgorithm::sha1);
    std::string header = "blob " + std::to_string(content.size());
    header.push_back('\0');
    hasher.update(header);
    hasher.update(content);
    return hexString(hasher.finish());
}

std::string gitBlobIDOfFile(const std::filesystem::path& path) {
    InputFile file(path);
    const std::uint64_t size = file.size();
    Hasher hasher(HashAlgorithm::sha1);
    std::string header = "blob " + std::to_string(size);
    header.push_back('\0');
    hasher.update(header);
    if (file.feed(hasher) != size) {
        throw CryptoError(CryptoError::Case::fileReadFailed, path.string() + " (it changed while being read)");
    }
    return hexString(hasher.finish());
}

Bytes AESGCMSealedBox::ciphertextAndTag() const {
    Bytes combined(ciphertext);
    combined.insert(combined.end(), tag.begin(), tag.end());
    return combined;
}

AESGCMSealedBox AESGCMSealedBox::fromCiphertextAndTag(ByteView nonce, ByteView ciphertextAndTag) {
    if (ciphertextAndTag.size() < kAESGCMTagSize) throw CryptoError(CryptoError::Case::invalidTagSize);
    const std::size_t split = ciphertextAndTag.size() - kAESGCMTagSize;
    return AESGCMSealedBox{Bytes(nonce.begin(), nonce.end()),
                           Bytes(ciphertextAndTag.begin(), ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(split)),
                           Bytes(ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(split), ciphertextAndTag.end())};
}

AESGCMSealedBox aesGCMSeal(ByteView key, ByteView plaintext, ByteView associatedData, std::optional<ByteView> nonce) {
    if (key.size() != kAESGCMKeySize) throw CryptoError(CryptoError::Case::invalidKeySize);
    if (nonce && nonce->size() != kAESGCMNonceSize) throw CryptoError(CryptoError::Case::invalidNonceSize);

    AESGCMSealedBox box;
    box.nonce = nonce ? Bytes(nonce->begin(), nonce->end()) : randomBytes(kAESGCMNonceSize);
    box.ciphertext.resize(plaintext.size());
    box.tag.resize(kAESGCMTagSize);

    CipherContext c;
    require(c.ctx != nullptr, "creating a cipher context");
    require(libCrypto().encryptInit(c.ctx, libCrypto().aes256GCM(), nullptr, nullptr, nullptr) == 1, "starting encryption");
    require(libCrypto().cipherContextControl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAESGCMNonceSize), nullptr) == 1,
            "setting the nonce length");
    require(libCrypto().encryptInit(c.ctx, nullptr, nullptr, key.data(), box.nonce.data()) == 1, "setting the key");
    int length = 0;
    if (!associatedData.empty()) {
        require(libCrypto().encryptUpdate(c.ctx, nullptr, &length, associatedData.data(), intSize(associatedData.size())) == 1,
                "adding associated data");
    }
    int written = 0;
    if (!plaintext.empty()) {
        require(libCrypto().encryptUpdate(c.ctx, box.ciphertext.data(), &length, plaintext.data(), intSize(plaintext.size())) ==
                    1,
                "encrypting");
        written = length;
    }
    unsigned char finalBlock[16];
    require(libCrypto().encryptFinal(c.ctx, finalBlock, &length) == 1 && length == 0, "finishing encryption");
    require(static_cast<std::size_t>(written) == plaintext.size(), "encrypting");
    require(libCrypto().cipherContextControl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAESGCMTagSize), box.tag.data()) == 1,
            "reading the tag");
    return box;
}

Bytes aesGCMOpen(ByteView key, const AESGCMSealedBox& box, ByteView associatedData) {
    if (key.size() != kAESGCMKeySize) throw CryptoError(CryptoError::Case::invalidKeySize);
    if (box.nonce.size() != kAESGCMNonceSize) throw CryptoError(CryptoError::Case::invalidNonceSize);
    if (box.tag.size() != kAESGCMTagSize) throw CryptoError(CryptoError::Case::invalidTagSize);

    Bytes plaintext(box.ciphertext.size());
    CipherContext c;
    require(c.ctx != nullptr, "creating a cipher context");
    require(libCrypto().decryptInit(c.ctx, libCrypto().aes256GCM(), nullptr, nullptr, nullptr) == 1, "starting decryption");
    require(libCrypto().cipherContextControl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAESGCMNonceSize), nullptr) == 1,
            "setting the nonce length");
    require(libCrypto().decryptInit(c.ctx, nullptr, nullptr, key.data(), box.nonce.data()) == 1, "setting the key");
    int length = 0;
    if (!associatedData.empty()) {
        require(libCrypto().decryptUpdate(c.ctx, nullptr, &length, associatedData.data(), intSize(associatedData.size())) == 1,
                "adding associated data");
    }
    if (!box.ciphertext.empty()) {
        require(libCrypto().decryptUpdate(c.ctx, plaintext.data(), &length, box.ciphertext.data(),
                                  intSize(box.ciphertext.size())) == 1,
                "decrypting");
    }
    Bytes tag(box.tag);
    require(libCrypto().cipherContextControl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAESGCMTagSize), tag.data()) == 1,
            "setting the tag");
    unsigned char finalBlock[16];
    if (libCrypto().decryptFinal(c.ctx, finalBlock, &length) != 1) {
        // Nothing of an unauthenticated plaintext leaves this function.
        std::fill(plaintext.begin(), plaintext.end(), 0);
        throw CryptoError(CryptoError::Case::authenticationFailure);
    }
    return plaintext;
}

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CryptoError(CryptoError::Case::randomFailed, {}, errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace platform
