#include "core/keychain/KeychainKeyValueStore.hpp"

#include "platform/keystore/Keystore.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace tolvane {
namespace {

TEST(KeychainKeyValueStoreTests, ItemsRoundTripInTheServiceFileAndMissingOnesAreNoError) {
    testing::TempState state;
    KeychainKeyValueStore store("com.tolvane.test");
    EXPECT_EQ(store.getString("absent"), std::nullopt);
    EXPECT_NO_THROW(store.remove("absent"));

    store.setString("sk-one", "llm_api_key_openai");
    store.setString("sk-two", "llm_api_key_openai");
    EXPECT_EQ(store.getString("llm_api_key_openai"), "sk-two");
    EXPECT_EQ(platform::Keystore().get("com.tolvane.test", "llm_api_key_openai"), "sk-two");

    struct stat status {};
    ASSERT_EQ(::stat(platform::Keystore().fileForService("com.tolvane.test").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    store.remove("llm_api_key_openai");
    EXPECT_EQ(store.getString("llm_api_key_openai"), std::nullopt);
}

TEST(KeychainKeyValueStoreTests, AValueThatIsNotUTF8ReadsAsNone) {
    testing::TempState state;
    platform::Keystore().set("com.tolvane.test", "binary", std::string("\xff\xfe", 2));
    EXPECT_EQ(KeychainKeyValueStore("com.tolvane.test").getString("binary"), std::nullopt);
}

TEST(KeychainKeyValueStoreTests, StoreFailuresBecomeKeychainErrorsWithTheStatus) {
    testing::TempState state;
    const auto elsewhere = state.root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const auto folder = state.root() / "linked-keystore";
    std::filesystem::create_directory_symlink(elsewhere, folder);
    KeychainKeyValueStore store("com.tolvane.test", folder);
    try {
        store.setString("value", "key");
        FAIL() << "wrote through a symlinked folder";
    } catch (const KeychainError& error) {
        EXPECT_NE(error.status(), 0);
        EXPECT_EQ(error.description(), "Key store error (status " + std::to_string(error.status()) + ").");
        EXPECT_EQ(error.typeName(), "KeychainError");
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    try {
        (void)KeychainKeyValueStore("").getString("key");
        FAIL() << "an empty service was accepted";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.status(), EINVAL);
    }
}

}  // namespace
}  // namespace tolvane
