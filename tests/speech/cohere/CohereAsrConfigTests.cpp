#include "speech/cohere/CohereAsrConfig.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "speech/cohere/CoherePipeline.hpp"
#include "speech/core/AppLogger.hpp"

namespace sonarith {
namespace {

using Language = CohereAsrConfig::Language;

TEST(CohereAsrConfig, LanguageCodesMatchExactly) {
    const std::pair<std::string_view, std::optional<Language>> cases[] = {
        {"el", Language::greek}, {"zh", Language::chinese}, {"en", Language::english}, {"ko", Language::korean},
        {"EN", std::nullopt},    {"en-US", std::nullopt},   {"eng", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(fromRaw<Language>(code), expected) << code;

    EXPECT_EQ(allCases<Language>.size(), 14u);
    EXPECT_EQ(allCases<Language>.front(), Language::english);
    EXPECT_EQ(allCases<Language>.back(), Language::korean);
    EXPECT_EQ(englishName(Language::vietnamese), "Vietnamese");
}

TEST(CohereAsrConfig, PromptIsTenTokensWithTheLanguageTokenTwice) {
    EXPECT_EQ(promptSequence(Language::korean), (std::vector<int>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
    EXPECT_EQ(promptSequence(Language::english), (std::vector<int>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
    for (const Language language : allCases<Language>) {
        const auto prompt = promptSequence(language);
        ASSERT_EQ(prompt.size(), 10u) << rawValue(language);
        EXPECT_EQ(prompt[4], tokenId(language));
        EXPECT_EQ(prompt[5], tokenId(language));
    }
}

TEST(CohereAsrConfig, ErrorsDescribeThemselvesAsPrefixAndMessage) {
    const std::pair<CohereAsrError, std::string_view> cases[] = {
        {CohereAsrError::invalidInput("Audio too short to extract mel features"),
         "Invalid input: Audio too short to extract mel features"},
        {CohereAsrError::modelNotFound(""), "Model not found: "},
        {CohereAsrError::encodingFailed("x"), "Encoding failed: x"},
        {CohereAsrError::decodingFailed("x"), "Decoding failed: x"},
        {CohereAsrError::generationFailed("x"), "Generation failed: x"},
    };
    for (const auto& [error, description] : cases) {
        EXPECT_EQ(error.description(), description);
        EXPECT_STREQ(error.what(), std::string(description).c_str());
    }
    const auto error = CohereAsrError::modelNotFound("Invalid vocab.json format");
    EXPECT_EQ(error.errorCase(), CohereAsrError::Case::modelNotFound);
    EXPECT_EQ(error.caseName(), "modelNotFound");
    EXPECT_EQ(error.typeName(), "CohereAsrError");
    EXPECT_EQ(error.message(), "Invalid vocab.json format");
    EXPECT_NE(error, CohereAsrError::decodingFailed("Invalid vocab.json format"));
}

TEST(CohereAsrConfig, PipelineLogsUnderItsOwnCategory) {
    EXPECT_EQ(CoherePipeline::logger().category(), "CoherePipeline");
    EXPECT_EQ(CoherePipeline::logger().subsystem(), AppLogger::defaultSubsystem());
    EXPECT_EQ(&CoherePipeline::logger(), &CoherePipeline::logger());
}

}  // namespace
}  // namespace sonarith
