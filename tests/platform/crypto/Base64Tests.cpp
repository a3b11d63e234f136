#include "platform/crypto/Base64.hpp"

#include <gtest/gtest.h>

namespace {

using platform::Bytes;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64Tests, StandardAlphabetWithPaddingMatchesTheKnownVectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(platform::base64Encoded(bytesOf(plain)), encoded) << plain;
        EXPECT_EQ(platform::base64Decoded(encoded), bytesOf(plain)) << encoded;
    }
    EXPECT_EQ(platform::base64Encoded(Bytes{0xfb, 0xff}), "+/8=");
}

TEST(Base64Tests, DecodingRefusesEverythingButTheExactForm) {
    // White space at the ends is skipped by the underlying decoder: it must
    // not be accepted here.
    for (const char* bad : {"a", "ab=", "a=bc", "Zg=a", "====", "Z===", "ab\ncd", " Zg==", "Zg==\n", "Zm9v\r\n",
                            "-_8=", "Zm9v Yg=="}) {
        EXPECT_EQ(platform::base64Decoded(bad), std::nullopt) << bad;
    }
}

TEST(Base64Tests, URLFormIsUnpaddedAndOnlyItsCanonicalTextDecodes) {
    EXPECT_EQ(platform::base64URLEncoded(Bytes{0xfb, 0xff}), "-_8");
    EXPECT_EQ(platform::base64URLDecoded("-_8"), (Bytes{0xfb, 0xff}));
    EXPECT_EQ(platform::base64URLDecoded(""), Bytes{});
    // "-_9" carries a stray bit past the last byte; "+" and "/" belong to the
    // other alphabet.
    for (const char* bad : {"-_8=", "-_9", "a+b/", "abcde", "ab c", "A"}) {
        EXPECT_EQ(platform::base64URLDecoded(bad), std::nullopt) << bad;
    }
}

TEST(Base64Tests, EveryLengthRoundTripsInBothForms) {
    Bytes bytes;
    for (int length = 0; length <= 40; ++length) {
        EXPECT_EQ(platform::base64Decoded(platform::base64Encoded(bytes)), bytes) << length;
        EXPECT_EQ(platform::base64URLDecoded(platform::base64URLEncoded(bytes)), bytes) << length;
        bytes.push_back(static_cast<std::uint8_t>(length * 97 + 200));
    }
}

}  // namespace
