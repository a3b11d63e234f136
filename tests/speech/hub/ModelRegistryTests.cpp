#include "speech/hub/ModelRegistry.hpp"

#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sonarith {
namespace {

using tolvane::testing::TempState;

class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("REGISTRY_URL", std::nullopt);
        state_.setEnv("MODEL_REGISTRY_URL", std::nullopt);
        state_.setEnv("https_proxy", std::nullopt);
        state_.setEnv("http_proxy", std::nullopt);
        state_.setEnv("HTTPS_PROXY", std::nullopt);
        state_.setEnv("HTTP_PROXY", std::nullopt);
    }
    void TearDown() override {
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }
    TempState state_;
};

TEST_F(ModelRegistryTest, baseURLFromTheEnvironment) {
    struct Row {
        std::optional<std::string> registry;
        std::optional<std::string> modelRegistry;
        std::string expected;
    };
    const std::string hub(ModelRegistry::defaultBaseURL);
    for (const Row& row : std::vector<Row>{
             {std::nullopt, std::nullopt, hub},
             {"http://127.0.0.1:9", std::nullopt, "http://127.0.0.1:9"},
             {std::nullopt, "http://mirror.test", "http://mirror.test"},
             {"http://first.test", "http://second.test", "http://first.test"},
             // Set but empty counts as unset.
             {"", "http://second.test", "http://second.test"},
             {"", "", hub},
         }) {
        state_.setEnv("REGISTRY_URL", row.registry);
        state_.setEnv("MODEL_REGISTRY_URL", row.modelRegistry);
        EXPECT_EQ(ModelRegistry::baseURL(), row.expected)
            << row.registry.value_or("<unset>") << " / " << row.modelRegistry.value_or("<unset>");
    }
}

TEST_F(ModelRegistryTest, addressesAreBuiltFromTheBaseAndTheMappings) {
    state_.setEnv("REGISTRY_URL", "http://127.0.0.1:8080");
    ModelRegistry::setRepoOverrides({{"Ketterby/a", "Mirror/b"}});
    EXPECT_EQ(ModelRegistry::resolveModel("Ketterby/a", "sub/Model.mlmodelc/coremldata.bin", "main"),
              "http://127.0.0.1:8080/Mirror/b/resolve/main/sub/Model.mlmodelc/coremldata.bin");
    EXPECT_EQ(ModelRegistry::apiModels("Ketterby/a", "tree/main/sub"),
              "http://127.0.0.1:8080/api/models/Mirror/b/tree/main/sub");
    // Dataset names are not remapped.
    EXPECT_EQ(ModelRegistry::apiDatasets("Ketterby/a", "tree/main"),
              "http://127.0.0.1:8080/api/datasets/Ketterby/a/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("Ketterby/a", "x.json", "v1"),
              "http://127.0.0.1:8080/datasets/Ketterby/a/resolve/v1/x.json");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("Ketterby/a", "v1"),
              "http://127.0.0.1:8080/datasets/Ketterby/a/resolve/v1");

    // A trailing slash of the base is kept, giving a double slash.
    state_.setEnv("REGISTRY_URL", "http://127.0.0.1:8080/");
    EXPECT_EQ(ModelRegistry::apiModels("r/x", "tree/main"), "http://127.0.0.1:8080//api/models/r/x/tree/main");
}

TEST_F(ModelRegistryTest, filePathsArePercentEncodedPerSegment) {
    state_.setEnv("REGISTRY_URL", "http://127.0.0.1:8080");
    EXPECT_EQ(ModelRegistry::resolveModel("r/x", "my folder/file #1?.bin", "main"),
              "http://127.0.0.1:8080/r/x/resolve/main/my%20folder/file%20%231%3F.bin");
}

TEST_F(ModelRegistryTest, unparsableAddressesFailWithTheWholeText) {
    state_.setEnv("REGISTRY_URL", "not a base");
    try {
        (void)ModelRegistry::resolveModel("r/x", "f.bin", "main");
        FAIL() << "expected invalidURL";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(error.text(), "not a base/r/x/resolve/main/f.bin");
        EXPECT_EQ(error.description(), "Invalid URL construction: not a base/r/x/resolve/main/f.bin");
    }
    // A space in the repository or revision is not encoded and fails too.
    state_.setEnv("REGISTRY_URL", "http://127.0.0.1:8080");
    EXPECT_THROW((void)ModelRegistry::resolveModel("r/x", "f.bin", "my branch"), ModelRegistry::Error);
    EXPECT_THROW((void)ModelRegistry::apiModels("r x", "tree/main"), ModelRegistry::Error);
}

TEST_F(ModelRegistryTest, repositoryAndRevisionMapping) {
    ModelRegistry::setRepoOverrides({{"a/b", "c/d"}, {"a", "z"}});
    struct Row {
        std::string path;
        std::string expected;
    };
    for (const Row& row : std::vector<Row>{{"a/b", "c/d"},
                                           {"a/b/sub", "c/d/sub"},
                                           {"a/bc", "z/bc"},  // "a" matches, "a/b" does not
                                           {"a/b/x", "c/d/x"},  // longest key first
                                           {"ab", "ab"},
                                           {"q/r", "q/r"}}) {
        EXPECT_EQ(ModelRegistry::mapRepoPath(row.path), row.expected) << row.path;
    }
    ModelRegistry::setRepoOverrides({{"a/b", "c/d"}});
    EXPECT_EQ(ModelRegistry::mapRepoPath("a/bc"), "a/bc");

    EXPECT_EQ(ModelRegistry::mapRevision("a/b", "main"), "main");
    ModelRegistry::setRevisionOverrides({{"a", "v1"}, {"a/b", "v2"}});
    EXPECT_EQ(ModelRegistry::mapRevision("a/b/sub", "main"), "v2");
    EXPECT_EQ(ModelRegistry::mapRevision("a/c", "main"), "v1");
    EXPECT_EQ(ModelRegistry::mapRevision("ab", "main"), "main");
}

TEST_F(ModelRegistryTest, assignedBaseURLWinsOverTheEnvironment) {
    // Runs in a child process: an assigned base address cannot be taken back.
    EXPECT_EXIT(
        {
            ::setenv("REGISTRY_URL", "http://env.test", 1);
            ModelRegistry::setBaseURL("http://assigned.test");
            const bool assignedWins = ModelRegistry::baseURL() == "http://assigned.test";
            ::setenv("REGISTRY_URL", "", 1);
            std::exit(assignedWins && ModelRegistry::baseURL() == "http://assigned.test" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelRegistryTest, proxiesFromLowerCaseVariables) {
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);

    state_.setEnv("HTTPS_PROXY", "http://upper.test:3128");
    state_.setEnv("HTTP_PROXY", "http://upper.test:3128");
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);

    state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
    platform::ScopedLogCapture capture;
    state_.setEnv("https_proxy", "http://user:secret@proxy.test");  // no port
    state_.setEnv("http_proxy", "http://proxy.test:8080");
    const auto settings = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->https, std::nullopt);
    EXPECT_EQ(settings->http, (platform::HttpProxy{"proxy.test", 8080}));

    const std::vector<std::string> messages = capture.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Invalid HTTPS proxy URL: http://proxy.test"),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Configured HTTP proxy: proxy.test:8080"), messages.end());
    for (const std::string& message : messages) {
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
}

TEST_F(ModelRegistryTest, proxyAddressForms) {
    struct Row {
        std::string text;
        std::optional<platform::HttpProxy> expected;
    };
    for (const Row& row : std::vector<Row>{
             {"http://proxy.test:3128", platform::HttpProxy{"proxy.test", 3128}},
             {"https://u:p@proxy.test:443/path", platform::HttpProxy{"proxy.test", 443}},
             {"http://[::1]:8080", platform::HttpProxy{"::1", 8080}},
             {"proxy.test:3128", std::nullopt},
             {"http://:3128", std::nullopt},
             {"http://proxy.test:notaport", std::nullopt},
             {"http://proxy test:1", std::nullopt},
         }) {
        EXPECT_EQ(ModelRegistry::parseProxyURL(row.text, "HTTP"), row.expected) << row.text;
    }
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.test:3128", "SOCKS"), std::nullopt);
}

}  // namespace
}  // namespace sonarith
