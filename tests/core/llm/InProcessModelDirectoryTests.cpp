#include "core/foundation/AppPaths.hpp"
#include "core/llm/InProcessLLMClient.hpp"
#include "core/llm/InProcessLocalModelCatalog.hpp"
#include "core/llm/LLMError.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
namespace Catalog = InProcessLocalModelCatalog;

class InProcessModelDirectoryTests : public ::testing::Test {
protected:
    void SetUp() override {
        state.setEnv("TOLVANE_LOCAL_LLM_MODEL_DIR", std::nullopt);
        config.modelName = std::string(InProcessLLMClient::defaultModelID);
        folder = fs::path(AppPaths::llmModelsDir()) / "mlx-community__Qwen3-4B-Instruct-2507-DDWQ";
        fs::create_directories(folder);
        marker = folder / Catalog::verificationMarkerFileName;
    }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    std::string notFoundMessage() const {
        try {
            (void)InProcessLLMClient::defaultModelDirectory(config);
        } catch (const LLMError& error) {
            EXPECT_EQ(error.kind(), LLMError::Kind::modelNotFound);
            return error.description();
        }
        ADD_FAILURE() << "a folder was found";
        return {};
    }

    testing::TempState state;
    LLMProviderConfig config;
    fs::path folder;
    fs::path marker;
};

TEST_F(InProcessModelDirectoryTests, TheVariableWinsUntrimmedAndABlankOneIsIgnored) {
    state.setEnv("TOLVANE_LOCAL_LLM_MODEL_DIR", " ~/models ");
    EXPECT_EQ(InProcessLLMClient::defaultModelDirectory(config), fs::path(" ~/models "));
    state.setEnv("TOLVANE_LOCAL_LLM_MODEL_DIR", " \n\t");
    EXPECT_EQ(notFoundMessage(),
              "Model not found: Download and verify the local AI model before using "
              "mlx-community/Qwen3-4B-Instruct-2507-DDWQ, or set TOLVANE_LOCAL_LLM_MODEL_DIR to a local MLX model "
              "directory.");
}

TEST_F(InProcessModelDirectoryTests, OnlyAMatchingMarkerMakesTheDefaultFolderCount) {
    write(marker, Catalog::defaultManifest().jsonText());
    EXPECT_EQ(InProcessLLMClient::defaultModelDirectory(config), folder);
    EXPECT_EQ(folder.filename(), "mlx-community__Qwen3-4B-Instruct-2507-DDWQ");

    // Another model never uses the folder.
    LLMProviderConfig other = config;
    other.modelName = "mlx-community/Other";
    EXPECT_THROW((void)InProcessLLMClient::defaultModelDirectory(other), LLMError);

    InProcessModelManifest wrong = Catalog::defaultManifest();
    wrong.revision = "another";
    for (const std::string& bad : {wrong.jsonText(), std::string("{not json"), std::string("[]")}) {
        write(marker, bad);
        EXPECT_EQ(notFoundMessage().rfind("Model not found: Download and verify the local AI model before using ", 0),
                  0u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(marker))) << bad;
    }
    EXPECT_FALSE(Catalog::hasValidVerificationMarker(Catalog::defaultManifest(), folder));  // none at all
}

TEST_F(InProcessModelDirectoryTests, ASymlinkedMarkerThrowsAndIsLeftAlone) {
    const fs::path target = state.root() / "elsewhere.json";
    write(target, Catalog::defaultManifest().jsonText());
    fs::create_symlink(target, marker);
    EXPECT_THROW((void)Catalog::hasValidVerificationMarker(Catalog::defaultManifest(), folder), platform::FileError);
    (void)notFoundMessage();
    EXPECT_TRUE(fs::is_symlink(marker));
    EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace tolvane
