#include "platform/crypto/Base64.hpp"

#include <climits>

#include <openssl/evp.h>

namespace platform {

namespace {

bool isStandardDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isURLDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void requireIntSize(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX) / 4 * 3) {
        throw CryptoError(CryptoError::Case::internalFailure, "data too large for base64");
    }
}

}  // namespace

std::string base64Encoded(ByteView bytes) {
    requireIntSize(bytes.size());
    if (bytes.empty()) return {};
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    // The block encoder writes a terminating NUL after the text: leave it room.
    text.push_back('\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::optional<Bytes> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return Bytes{};
    requireIntSize(text.size());
    // The block decoder reads "=" as a zero digit anywhere and skips white
    // space at both ends: check the form here, let it do the arithmetic.
    std::size_t padding = 0;
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!isStandardDigit(text[i])) return std::nullopt;
    }
    Bytes bytes(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) return std::nullopt;
    bytes.resize(bytes.size() - padding);
    return bytes;
}

std::string base64URLEncoded(ByteView bytes) {
    std::string text = base64Encoded(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::optional<Bytes> base64URLDecoded(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string standard;
    standard.reserve(text.size() + 2);
    for (const char c : text) {
        if (!isURLDigit(c)) return std::nullopt;
        standard += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    standard.append((4 - standard.size() % 4) % 4, '=');
    auto bytes = base64Decoded(standard);
    // Stray bits in the last character decode to the same bytes as the
    // canonical text: only the canonical text is accepted.
    if (!bytes || base64URLEncoded(*bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace platform
