#include "core/records/PromptInferenceSettings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace tolvane {
namespace {

using Settings = PromptInferenceSettings;

Settings settings(std::optional<double> temperature, std::optional<double> topP = std::nullopt,
                  std::optional<std::int64_t> topK = std::nullopt, std::optional<std::int64_t> maxTokens = std::nullopt) {
    Settings value;
    value.temperature = temperature;
    value.topP = topP;
    value.topK = topK;
    value.maxTokens = maxTokens;
    return value;
}

TEST(PromptInferenceSettings, NormalisationDropsEmptySettingsAndStrayEffort) {
    EXPECT_EQ(Settings{}.normalized(), std::nullopt);
    const Settings effortWithoutThinking{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         Settings::ThinkingMode::providerDefault, Settings::ReasoningEffort::high};
    EXPECT_EQ(effortWithoutThinking.normalized(), std::nullopt);
    Settings thinking = effortWithoutThinking;
    thinking.thinkingMode = Settings::ThinkingMode::enabled;
    EXPECT_EQ(thinking.normalized(), thinking);
    Settings warm{0.7, std::nullopt, 40, std::nullopt, Settings::ThinkingMode::disabled, Settings::ReasoningEffort::low};
    auto expected = warm;
    expected.reasoningEffort.reset();
    EXPECT_EQ(warm.normalized(), expected);
    EXPECT_EQ(expected.jsonText(), R"({"temperature":0.7,"thinkingMode":"disabled","topK":40})");
    EXPECT_EQ(Settings::fromJSONText(expected.jsonText()), expected);
    EXPECT_THROW((void)Settings::fromJSONText(R"({"thinkingMode":"sometimes"})"), PromptInferenceSettingsDecodingError);
}

TEST(PromptInferenceSettingsValidation, BoundariesAndBothTextForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Settings settings;
        const char* description;  // nullptr: valid
        const char* structural;
    };
    const std::vector<Case> cases = {
        {settings(2.0, 1.0, 1000, 131072), nullptr, nullptr},
        {settings(0.0, 0.0, 0, 1), nullptr, nullptr},
        {settings(2.5), "temperature must be from 0 to 2.",
         "outOfRange(field: TolvaneCore.PromptInferenceSettings.Field.temperature, minimum: 0.0, maximum: 2.0)"},
        {settings(nan), "temperature must be a finite number.",
         "nonFinite(field: TolvaneCore.PromptInferenceSettings.Field.temperature)"},
        {settings(std::nullopt, std::numeric_limits<double>::infinity()), "topP must be a finite number.",
         "nonFinite(field: TolvaneCore.PromptInferenceSettings.Field.topP)"},
        {settings(std::nullopt, std::nullopt, -1), "topK must be from 0 to 1000.",
         "outOfRange(field: TolvaneCore.PromptInferenceSettings.Field.topK, minimum: 0.0, maximum: 1000.0)"},
        {settings(std::nullopt, std::nullopt, 1001), "topK must be from 0 to 1000.", nullptr},
        {settings(std::nullopt, std::nullopt, std::nullopt, 0), "maxTokens must be from 1 to 131072.",
         "outOfRange(field: TolvaneCore.PromptInferenceSettings.Field.maxTokens, minimum: 1.0, maximum: 131072.0)"},
        {settings(std::nullopt, std::nullopt, std::nullopt, 131073), "maxTokens must be from 1 to 131072.", nullptr},
        // The first failing field in check order wins.
        {settings(3.0, 2.0, -5, 0), "temperature must be from 0 to 2.", nullptr},
    };
    for (const auto& c : cases) {
        if (!c.description) {
            EXPECT_EQ(c.settings.validated(), c.settings.normalized());
            continue;
        }
        try {
            (void)c.settings.validated();
            ADD_FAILURE() << c.description;
        } catch (const PromptInferenceSettingsValidationError& error) {
            EXPECT_EQ(error.description(), c.description);
            if (c.structural) {
                EXPECT_EQ(error.structuralText(), c.structural);
            }
        }
    }
    // Normalised on the way out: the effort needs thinking enabled.
    auto effort = settings(0.5);
    effort.reasoningEffort = Settings::ReasoningEffort::high;
    EXPECT_EQ(effort.validated(), settings(0.5));
}

}  // namespace
}  // namespace tolvane
