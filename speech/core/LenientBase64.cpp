#include "speech/core/LenientBase64.hpp"

#include <string>

#include "platform/crypto/Base64.hpp"

namespace sonarith {

namespace {

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> lenientBase64Decoded(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        if (isBase64Character(c)) kept.push_back(c);
    }
    return platform::base64Decoded(kept);
}

}  // namespace sonarith
