#include "platform/crypto/Crypto.hpp"

#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::CryptoError;

Bytes fromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The first word of a tool's output for `file` (sha1sum, sha256sum, git hash-object).
std::string toolDigest(const std::string& tool, const std::vector<std::string>& arguments) {
    platform::ProcessConfiguration config;
    auto executable = platform::findExecutable(tool, "/usr/bin:/bin");
    if (!executable) throw std::runtime_error(tool + " is not installed");
    config.executable = *executable;
    config.arguments = arguments;
    config.standardInput = platform::ProcessInput::null();
    config.standardOutput = platform::ProcessOutput::capture();
    config.standardError = platform::ProcessOutput::capture();
    auto result = platform::runProcess(config);
    if (result.exitStatus != 0) throw std::runtime_error(tool + " failed: " + result.standardError);
    return result.standardOutput.substr(0, result.standardOutput.find_first_of(" \n"));
}

void writeBytes(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Bytes that differ from one position to the next, so a dropped or repeated chunk shows.
std::string patterned(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    return content;
}

TEST(HashTests, KnownVectors) {
    struct Case {
        std::string input;
        std::string sha1;
        std::string sha256;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(platform::sha1Hex(c.input), c.sha1);
        EXPECT_EQ(platform::sha256Hex(c.input), c.sha256);
        EXPECT_EQ(platform::hexString(platform::sha256(platform::bytesOf(c.input))), c.sha256);
        const auto raw = platform::sha1(platform::bytesOf(c.input));
        EXPECT_EQ(Bytes(raw.begin(), raw.end()), fromHex(c.sha1));
    }

    // Fed in pieces, the incremental hash gives the same digest.
    platform::Hasher hasher(platform::HashAlgorithm::sha256);
    hasher.update("a");
    hasher.update("");
    hasher.update("bc");
    EXPECT_EQ(platform::hexString(hasher.finish()), cases[1].sha256);
}

TEST(HashTests, FilesAroundTheChunkBoundaryMatchCoreutils) {
    tolvane::testing::TempState state;
    constexpr std::size_t kMiB = 1024 * 1024;
    for (std::size_t size : {std::size_t{0}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 123}) {
        SCOPED_TRACE(size);
        const fs::path file = state.root() / ("data-" + std::to_string(size));
        const std::string content = patterned(size);
        writeBytes(file, content);
        const std::string sha1 = platform::sha1HexOfFile(file);
        const std::string sha256 = platform::sha256HexOfFile(file);
        EXPECT_EQ(sha1, toolDigest("sha1sum", {file.string()}));
        EXPECT_EQ(sha256, toolDigest("sha256sum", {file.string()}));
        EXPECT_EQ(sha1, platform::sha1Hex(content));
        EXPECT_EQ(sha256, platform::sha256Hex(content));
    }
}

TEST(HashTests, GitBlobIDMatchesGit) {
    tolvane::testing::TempState state;
    EXPECT_EQ(platform::gitBlobID(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(platform::gitBlobID("hello world\n"), "3b18e512dba79e4c8300dd08aeb37f8e728b8dad");

    for (const std::string& content : {std::string("hello world\n"), std::string("a\0b", 3), patterned(1024 * 1024 + 7)}) {
        SCOPED_TRACE(content.size());
        const fs::path file = state.root() / "blob";
        writeBytes(file, content);
        const std::string expected = toolDigest("git", {"hash-object", "--no-filters", file.string()});
        EXPECT_EQ(platform::gitBlobIDOfFile(file), expected);
        EXPECT_EQ(platform::gitBlobID(content), expected);
    }
}

TEST(HashTests, UnreadableFileIsAnError) {
    tolvane::testing::TempState state;
    for (const fs::path& path : {state.root() / "absent", state.root()}) {
        SCOPED_TRACE(path);
        try {
            (void)platform::sha256HexOfFile(path);
            ADD_FAILURE() << "hashed";
        } catch (const CryptoError& error) {
            EXPECT_EQ(error.kind(), CryptoError::Case::fileReadFailed);
            EXPECT_NE(error.description().find(path.string()), std::string::npos);
        }
    }
    EXPECT_THROW((void)platform::gitBlobIDOfFile(state.root() / "absent"), CryptoError);
}

TEST(AESGCMTests, KnownVectors) {
    // AES-256-GCM with an all-zero key and nonce (the published GCM test cases 13 and 14).
    const Bytes key(32, 0);
    const Bytes nonce(12, 0);
    auto empty = platform::aesGCMSeal(key, {}, {}, platform::ByteView(nonce));
    EXPECT_TRUE(empty.ciphertext.empty());
    EXPECT_EQ(platform::hexString(empty.tag), "530f8afbc74536b9a963b4f1c4cb738b");

    const Bytes zeros(16, 0);
    auto block = platform::aesGCMSeal(key, zeros, {}, platform::ByteView(nonce));
    EXPECT_EQ(platform::hexString(block.ciphertext), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(platform::hexString(block.tag), "d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(platform::aesGCMOpen(key, block), zeros);
}

TEST(AESGCMTests, RoundTripAndTamperingFails) {
    const Bytes key = platform::makeAESGCMKey();
    const std::string text = "The meeting notes, shared only with the link holder.";
    const Bytes plaintext(text.begin(), text.end());
    const auto aad = platform::bytesOf("locator:42|revision:3");

    auto box = platform::aesGCMSeal(key, plaintext, aad);
    ASSERT_EQ(box.nonce.size(), platform::kAESGCMNonceSize);
    ASSERT_EQ(box.tag.size(), platform::kAESGCMTagSize);
    ASSERT_EQ(box.ciphertext.size(), plaintext.size());
    EXPECT_EQ(platform::aesGCMOpen(key, box, aad), plaintext);

    // The combined form splits back into the same box.
    auto rebuilt = platform::AESGCMSealedBox::fromCiphertextAndTag(box.nonce, box.ciphertextAndTag());
    EXPECT_EQ(rebuilt, box);

    // Fresh nonces: sealing twice gives different boxes.
    EXPECT_NE(platform::aesGCMSeal(key, plaintext, aad).nonce, box.nonce);

    auto expectAuthenticationFailure = [&](const Bytes& k, const platform::AESGCMSealedBox& b, platform::ByteView a,
                                           const char* what) {
        SCOPED_TRACE(what);
        try {
            (void)platform::aesGCMOpen(k, b, a);
            ADD_FAILURE() << "opened";
        } catch (const CryptoError& error) {
            EXPECT_EQ(error.kind(), CryptoError::Case::authenticationFailure);
        }
    };
    auto flipped = [](Bytes bytes, std::size_t index) {
        bytes[index] ^= 0x01;
        return bytes;
    };
    auto altered = box;
    altered.ciphertext = flipped(box.ciphertext, 7);
    expectAuthenticationFailure(key, altered, aad, "ciphertext");
    altered = box;
    altered.tag = flipped(box.tag, 15);
    expectAuthenticationFailure(key, altered, aad, "tag");
    altered = box;
    altered.nonce = flipped(box.nonce, 0);
    expectAuthenticationFailure(key, altered, aad, "nonce");
    expectAuthenticationFailure(key, box, platform::bytesOf("locator:43|revision:3"), "associated data");
    expectAuthenticationFailure(key, box, {}, "missing associated data");
    expectAuthenticationFailure(flipped(key, 31), box, aad, "key");
}

TEST(AESGCMTests, RejectsWrongSizes) {
    const Bytes key(32, 7);
    const Bytes shortKey(16, 7);
    const Bytes nonce(12, 1);
    const Bytes longNonce(16, 1);
    auto kindOf = [](auto&& operation) {
        try {
            operation();
        } catch (const CryptoError& error) {
            return std::optional(error.kind());
        }
        return std::optional<CryptoError::Case>();
    };
    EXPECT_EQ(kindOf([&] { platform::aesGCMSeal(shortKey, {}); }), CryptoError::Case::invalidKeySize);
    EXPECT_EQ(kindOf([&] { platform::aesGCMSeal(key, {}, {}, platform::ByteView(longNonce)); }),
              CryptoError::Case::invalidNonceSize);
    auto box = platform::aesGCMSeal(key, platform::bytesOf("x"), {}, platform::ByteView(nonce));
    EXPECT_EQ(kindOf([&] { platform::aesGCMOpen(shortKey, box); }), CryptoError::Case::invalidKeySize);
    auto shortTag = box;
    shortTag.tag.pop_back();
    EXPECT_EQ(kindOf([&] { platform::aesGCMOpen(key, shortTag); }), CryptoError::Case::invalidTagSize);
    EXPECT_EQ(kindOf([&] { platform::AESGCMSealedBox::fromCiphertextAndTag(nonce, Bytes(15, 0)); }),
              CryptoError::Case::invalidTagSize);
}

TEST(RandomTests, ProducesFreshBytesOfTheRequestedLength) {
    EXPECT_TRUE(platform::randomBytes(0).empty());
    auto a = platform::randomBytes(64);
    auto b = platform::randomBytes(64);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
}

}  // namespace
