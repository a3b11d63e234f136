#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;

// A bundle whose "y" is its input "x" doubled.
void writeDoublingBundle(const fs::path& bundle) {
    platform::MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("x", "fp32", {"1", "2"});
    main.constant("two", platform::MLProgramBuilder::Value::scalar("fp32", 2));
    main.op("mul", {{"x", "x"}, {"y", "two"}}, {"y", "fp32", {"1", "2"}});
    main.output("y");
    builder.write(bundle);
}

class ModelFilesCompileTests : public ::testing::Test {
protected:
    fs::path folder() const { return state_.root() / "models"; }
    // "Encoder.mlpackage" and nothing compiled beside it.
    void writePackageOnly() const {
        fs::create_directories(folder() / "Encoder.mlpackage");
        std::ofstream(folder() / "Encoder.mlpackage" / "Manifest.json") << "{}";
    }

    tolvane::testing::TempState state_;
};

TEST_F(ModelFilesCompileTests, APackageLoadsThroughTheInstalledCompilerAndFailsUnderTheDefault) {
    writePackageOnly();
    std::vector<fs::path> compiled;
    {
        ScopedModelPackageCompiler compiler([&](const fs::path& package) {
            compiled.push_back(package);
            const fs::path bundle = state_.root() / "compiled" / "Encoder.mlmodelc";
            writeDoublingBundle(bundle);
            return bundle;
        });
        const auto model = loadModelByName(folder(), "Encoder", platform::MLComputeUnits::cpuOnly);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
        EXPECT_EQ(model->modelDescription().outputDescriptionsByName.count("y"), 1u);
        EXPECT_EQ(compiled, std::vector<fs::path>{folder() / "Encoder.mlpackage"});
    }
    // The guard has put the default back: the runtime cannot compile, and its error passes unchanged.
    try {
        (void)loadModelByName(folder(), "Encoder", platform::MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "expected the default compiler to fail";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::compilationUnavailable);
        EXPECT_NE(error.description().find((folder() / "Encoder.mlpackage").string()), std::string::npos);
    }
    EXPECT_EQ(compiled.size(), 1u);
    // No bundle at all is no model, and compiles nothing.
    EXPECT_EQ(loadModelByName(folder(), "Decoder", platform::MLComputeUnits::cpuOnly), nullptr);
}

TEST_F(ModelFilesCompileTests, GuardsNestAndRestoreTheCompilerTheyReplaced) {
    const fs::path package = folder() / "X.mlpackage";
    ScopedModelPackageCompiler outer([](const fs::path&) { return fs::path("outer"); });
    {
        ScopedModelPackageCompiler inner([](const fs::path&) { return fs::path("inner"); });
        EXPECT_EQ(compileModelPackage(package), fs::path("inner"));
    }
    EXPECT_EQ(compileModelPackage(package), fs::path("outer"));
}

}  // namespace
}  // namespace sonarith
