#include "speech/vocabulary/ContextBiasingConstants.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sonarith {
namespace {

using C = ContextBiasingConstants;

TEST(ContextBiasingConstants, SwitchesReadTheEnvironment) {
    tolvane::testing::TempState state;
    struct IntCase {
        std::optional<std::string> value;
        std::int64_t expected;
    };
    for (const auto& [value, expected] : {IntCase{std::nullopt, 1}, IntCase{"+3", 3}, IntCase{"-2", -2},
                                          IntCase{"3.0", 1}, IntCase{" 3", 1}, IntCase{"", 1}, IntCase{"+", 1},
                                          IntCase{"99999999999999999999", 1}}) {
        state.setEnv("SONA_CBW_TAPER_PIVOT", value);
        EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), expected) << value.value_or("<unset>");
    }
    struct FloatCase {
        std::optional<std::string> value;
        float expected;
    };
    for (const auto& [value, expected] :
         {FloatCase{std::nullopt, 2.0f}, FloatCase{"1e1", 10.0f}, FloatCase{"0x1p2", 4.0f}, FloatCase{" 3", 2.0f},
          FloatCase{"3 ", 2.0f}, FloatCase{"x", 2.0f}, FloatCase{"", 2.0f}}) {
        state.setEnv("SONA_CBW_TAPER_EXP", value);
        EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), expected) << value.value_or("<unset>");
    }
    struct BoolCase {
        std::optional<std::string> value;
        bool expected;
    };
    for (const auto& [value, expected] :
         {BoolCase{std::nullopt, true}, BoolCase{"TRUE", true}, BoolCase{"Yes", true}, BoolCase{"Off", false},
          BoolCase{"0", false}, BoolCase{"nO", false}, BoolCase{"2", true}, BoolCase{"enabled", true},
          BoolCase{" on", true}, BoolCase{" off", true}}) {
        state.setEnv("SONA_SPOTTER_RESCUE", value);
        EXPECT_EQ(C::defaultSpotterRescueEnabled(), expected) << value.value_or("<unset>");
    }
    state.setEnv("SONA_SPOTTER_MIN_SIM", std::nullopt);
    state.setEnv("SONA_SPOTTER_MIN_SIM_MULTI", std::nullopt);
    EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.0f);
    EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
    state.setEnv("SONA_SPOTTER_MIN_SIM", std::string("0.7"));
    state.setEnv("SONA_SPOTTER_MIN_SIM_MULTI", std::string("0.7"));
    EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.7f);
    EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.7f);
    // Every access reads the variable again.
    state.setEnv("SONA_SPOTTER_MIN_SIM", std::string("0.25"));
    EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.25f);
}

TEST(ContextBiasingConstants, RescorerConfigTiersByVocabularySize) {
    const struct {
        std::int64_t size;
        float minSimilarity;
    } cases[] = {{-1, 0.50f}, {0, 0.50f}, {10, 0.50f}, {11, 0.55f}, {100, 0.55f}, {101, 0.60f}};
    for (const auto& c : cases) {
        EXPECT_EQ(C::rescorerConfig(c.size), (VocabSizeConfig{c.minSimilarity, 4.5f})) << c.size;
    }
}

}  // namespace
}  // namespace sonarith
