#pragma once
// Base64 text of bytes (RFC 4648): the standard alphabet with "=" padding,
// and the URL-safe alphabet ("-" and "_") without padding. Decoding is
// strict: white space, line breaks and any character outside the alphabet
// make the text unreadable.

#include "platform/crypto/Crypto.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Standard base64, padded with "=" to a multiple of four characters.
[[nodiscard]] std::string base64Encoded(ByteView bytes);

// The bytes of padded standard base64: a length that is a multiple of four,
// and at most two "=" that end the text. None for anything else. The empty
// text gives no bytes.
[[nodiscard]] std::optional<Bytes> base64Decoded(std::string_view text);

// Base64url: "+" as "-", "/" as "_", no padding.
[[nodiscard]] std::string base64URLEncoded(ByteView bytes);

// The bytes of base64url text in its one canonical form: no "=", no length of
// one more than a multiple of four, and no stray bits in the last character
// (the bytes encode back to exactly this text). None for anything else.
[[nodiscard]] std::optional<Bytes> base64URLDecoded(std::string_view text);

}  // namespace platform
