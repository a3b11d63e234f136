#include "whisper/quorvexcore/ModelState.hpp"
#include "whisper/quorvexcore/ModelUtilities.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "tests/support/TempState.hpp"

namespace quorvexcore {
namespace {

namespace fs = std::filesystem;

TEST(ModelState, RawValuesTextsAndBusyStates) {
    const struct {
        ModelState state;
        int raw;
        std::string_view text;
        bool busy;
    } cases[] = {
        {ModelState::unloading, 0, "Unloading", true},      {ModelState::unloaded, 1, "Unloaded", false},
        {ModelState::loading, 2, "Loading", true},          {ModelState::loaded, 3, "Loaded", false},
        {ModelState::prewarming, 4, "Specializing", true},  {ModelState::prewarmed, 5, "Specialized", false},
        {ModelState::downloading, 6, "Downloading", true},  {ModelState::downloaded, 7, "Downloaded", false},
    };
    ASSERT_EQ(std::size(cases), allCases<ModelState>.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& testCase = cases[i];
        EXPECT_EQ(allCases<ModelState>[i], testCase.state);  // the declaration order
        EXPECT_EQ(rawValue(testCase.state), testCase.raw);
        EXPECT_EQ(fromRaw<ModelState>(testCase.raw), testCase.state);
        EXPECT_EQ(description(testCase.state), testCase.text);
        EXPECT_EQ(isBusy(testCase.state), testCase.busy) << testCase.text;
    }
    EXPECT_EQ(fromRaw<ModelState>(8), std::nullopt);
    const std::unordered_set<ModelState> hashed{ModelState::loaded, ModelState::loaded, ModelState::unloaded};
    EXPECT_EQ(hashed.size(), 2u);
}

class ModelUtilitiesTests : public ::testing::Test {
protected:
    // Makes `relative` under the root: a folder when it ends with "/", else a file.
    fs::path make(const std::string& relative) {
        const fs::path path = state.root() / "models" / relative;
        if (relative.ends_with('/')) {
            fs::create_directories(path);
        } else {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "x";
        }
        return path;
    }
    // A compiled model folder and a model package with its description file.
    fs::path compiled(const std::string& folder, const std::string& name) {
        return make(folder + "/" + name + ".mlmodelc/model.mil").parent_path();
    }
    fs::path package(const std::string& folder, const std::string& name) {
        return make(folder + "/" + name + ".mlpackage/Data/com.apple.CoreML/model.mlmodel");
    }
    fs::path folder(const std::string& name) const { return state.root() / "models" / name; }

    tolvane::testing::TempState state;
};

TEST_F(ModelUtilitiesTests, NamedModelsInAFolder) {
    const fs::path bothCompiled = compiled("both", "AudioEncoder");
    package("both", "AudioEncoder");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("both"), "AudioEncoder"), bothCompiled);

    const fs::path onlyPackage = package("package", "TextDecoder");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("package"), "TextDecoder"), onlyPackage);
    EXPECT_EQ(onlyPackage, folder("package") / "TextDecoder.mlpackage/Data/com.apple.CoreML/model.mlmodel");

    make("empty/");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("empty"), "MelSpectrogram"),
              folder("empty") / "MelSpectrogram.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("missing"), "MelSpectrogram"),
              folder("missing") / "MelSpectrogram.mlmodelc");
    // Without the recursive flag the named lookup is the same.
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("package"), "TextDecoder", false), onlyPackage);
}

TEST_F(ModelUtilitiesTests, TheDeepSearchFindsCompiledModelsOnly) {
    const fs::path deep = compiled("deep/a/b", "TextDecoder");
    package("deep", "TextDecoder");
    package("deep/a", "TextDecoder");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("deep"), "TextDecoder", true), deep);
    // The direct compiled model wins over one further down.
    const fs::path direct = compiled("deep", "TextDecoder");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("deep"), "TextDecoder", true), direct);

    // Packages alone are not found: the compiled path comes back.
    package("packages/x", "AudioEncoder");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("packages"), "AudioEncoder", true),
              folder("packages") / "AudioEncoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("missing"), "AudioEncoder", true),
              folder("missing") / "AudioEncoder.mlmodelc");

    // A directory link is not followed (a link to the folder itself would loop).
    compiled("outside", "Linked");
    make("linked/");
    fs::create_directory_symlink(folder("outside"), folder("linked") / "link");
    fs::create_directory_symlink(folder("linked"), folder("linked") / "loop");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("linked"), "Linked", true),
              folder("linked") / "Linked.mlmodelc");
}

TEST_F(ModelUtilitiesTests, AnyModelPrefersACompiledOneInAnyListingOrder) {
    // Compiled names that list before and after the packages, whatever the file system's order.
    for (const std::string name : {"A", "M", "Z"}) {
        const std::string set = "set" + name;
        package(set, "B");
        package(set, "Y");
        make(set + "/notes.txt");
        const fs::path compiledModel = compiled(set, name);
        EXPECT_EQ(ModelUtilities::detectModelURL(folder(set)), compiledModel) << set;
    }
    const fs::path onlyPackage = package("packageOnly", "TextDecoder");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("packageOnly")), onlyPackage);
    make("nothing/readme.md");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("nothing")), std::nullopt);
    EXPECT_EQ(ModelUtilities::detectModelURL(folder("missing")), std::nullopt);
}

TEST(ModelUtilities, DimensionsOfDeclaredShapes) {
    // A feature of `type`, with a multi-array constraint of `shape` when one is given.
    const auto feature = [](std::string name, platform::MLFeatureType type,
                            std::optional<std::vector<std::int64_t>> shape = std::nullopt) {
        platform::MLFeatureDescription described;
        described.name = std::move(name);
        described.type = type;
        if (shape) {
            described.multiArrayConstraint.emplace();
            described.multiArrayConstraint->shape = std::move(*shape);
        }
        return described;
    };
    using Type = platform::MLFeatureType;
    platform::MLModelDescription description;
    description.inputDescriptionsByName["key_cache"] = feature("key_cache", Type::multiArray, {{1, 768, 1, 448}});
    description.inputDescriptionsByName["encoder_output_embeds"] =
        feature("encoder_output_embeds", Type::multiArray, {{1, 768, 1, 1500}});
    description.inputDescriptionsByName["temperature"] = feature("temperature", Type::double_);
    description.inputDescriptionsByName["image"] = feature("image", Type::image);
    description.inputDescriptionsByName["unconstrained"] = feature("unconstrained", Type::multiArray);
    description.outputDescriptionsByName["logits"] = feature("logits", Type::multiArray, {{1, 1, 51865}});
    const auto model = platform::MLModel::makeFunctionModel(
        description, [](const platform::MLFeatureProvider&, platform::MLState*) {
            return std::map<std::string, platform::MLFeatureValue>{};
        });

    using ModelUtilities::getModelInputDimension;
    using ModelUtilities::getModelOutputDimension;
    EXPECT_EQ(getModelInputDimension(model.get(), "key_cache", 1), 768);
    EXPECT_EQ(getModelInputDimension(model.get(), "key_cache", 3), 448);
    EXPECT_EQ(getModelInputDimension(model.get(), "encoder_output_embeds", 3), 1500);
    EXPECT_EQ(getModelOutputDimension(model.get(), "logits", 2), 51865);
    // Inputs and outputs are separate.
    EXPECT_EQ(getModelOutputDimension(model.get(), "key_cache", 1), std::nullopt);
    EXPECT_EQ(getModelInputDimension(model.get(), "logits", 2), std::nullopt);
    // No word timestamps without "alignment_heads_weights".
    EXPECT_EQ(getModelOutputDimension(model.get(), "alignment_heads_weights", 0), std::nullopt);
    for (const char* name : {"temperature", "image", "unconstrained"}) {
        EXPECT_EQ(getModelInputDimension(model.get(), name, 0), std::nullopt) << name;
    }
    for (const std::int64_t position : {-1, 4, 7}) {
        EXPECT_EQ(getModelInputDimension(model.get(), "key_cache", position), std::nullopt) << position;
    }
    EXPECT_EQ(getModelInputDimension(nullptr, "key_cache", 1), std::nullopt);
}

TEST(ModelUtilities, ModelFileNamesLoseOneTrailingSlash) {
    EXPECT_EQ(ModelUtilities::formatModelFileNames({"openai_whisper-tiny/", "large-v3", "x//"}),
              (std::vector<std::string>{"large-v3", "openai_whisper-tiny", "x/"}));
    EXPECT_TRUE(ModelUtilities::formatModelFileNames({}).empty());
}

}  // namespace
}  // namespace quorvexcore
