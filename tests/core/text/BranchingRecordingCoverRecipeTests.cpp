#include "core/text/BranchingRecordingCoverRecipe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tolvane {
namespace {

UUID uuid(std::string_view text) { return *UUID::fromString(text); }

// Values computed independently from the recipe's definition; they must hold
// bit for bit on every machine.
TEST(BranchingRecordingCoverRecipe, MatchesGoldenValues) {
    const BranchingRecordingCoverRecipe zero(uuid("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(zero.center, (BranchingRecordingCoverPoint{0x1.fd9759072f7afp-2, 0x1.9bdaaff361fa1p-2}));
    EXPECT_EQ(zero.radius, 0x1.133b56cdd20c5p-3);
    EXPECT_EQ(zero.rotation, 0x1.ff9e052e37722p-1);
    EXPECT_EQ(zero.litRingIndexes, (std::vector<int>{1, 3}));
    EXPECT_EQ(zero.hueShiftDegrees, -0x1.d0cb220c034abp+2);
    EXPECT_EQ(zero.ink, (BranchingRecordingCoverColor{0x1.f9f9f9f9f9f9ep-2, 0x1.5151515151515p-1, 0x1.2b002836597a4p-1}));
    EXPECT_EQ(zero.pale, (BranchingRecordingCoverColor{0x1.7575757575757p-1, 0x1.adadadadadadbp-1, 0x1.92cb90efb1c7ap-1}));

    const BranchingRecordingCoverRecipe other(uuid("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(other.center, (BranchingRecordingCoverPoint{0x1.02de24643dd04p-1, 0x1.90520f98db8afp-2}));
    EXPECT_EQ(other.radius, 0x1.1408f19ca29a9p-3);
    EXPECT_EQ(other.rotation, 0x1.cfdc4a823addap-2);
    EXPECT_EQ(other.litRingIndexes, (std::vector<int>{0, 3}));
    EXPECT_EQ(other.hueShiftDegrees, 0x1.1a28f01d0ea42p+2);
    EXPECT_EQ(other.ink, (BranchingRecordingCoverColor{0x1.f9f9f9f9f9f9ep-2, 0x1.5151515151515p-1, 0x1.3b677ff3c9b54p-1}));
    EXPECT_EQ(other.pale, (BranchingRecordingCoverColor{0x1.7575757575757p-1, 0x1.adadadadadadbp-1, 0x1.9dbb20c351ef0p-1}));

    EXPECT_EQ(other, BranchingRecordingCoverRecipe(uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
    EXPECT_NE(zero, other);
    auto changed = zero;
    changed.pale.blue = std::nextafter(changed.pale.blue, 1.0);
    EXPECT_NE(changed, zero);
}

TEST(BranchingRecordingCoverRecipe, KeepsEveryFieldInRange) {
    for (int i = 0; i < 500; ++i) {
        const UUID id;
        const BranchingRecordingCoverRecipe recipe(id);
        EXPECT_EQ(recipe, BranchingRecordingCoverRecipe(id));
        EXPECT_GE(recipe.center.x, 0.49);
        EXPECT_LT(recipe.center.x, 0.51);
        EXPECT_GE(recipe.center.y, 0.39);
        EXPECT_LT(recipe.center.y, 0.41);
        EXPECT_GE(recipe.radius, 0.168 * 0.76);
        EXPECT_LT(recipe.radius, 0.180 * 0.76);
        EXPECT_GE(recipe.rotation, 0.0);
        EXPECT_LT(recipe.rotation, std::numbers::pi / 3);
        EXPECT_GE(recipe.hueShiftDegrees, -12.0);
        EXPECT_LT(recipe.hueShiftDegrees, 12.0);
        ASSERT_FALSE(recipe.litRingIndexes.empty());
        ASSERT_LE(recipe.litRingIndexes.size(), 2u);
        EXPECT_GE(recipe.litRingIndexes.front(), 0);
        EXPECT_LE(recipe.litRingIndexes.back(), 6);
        if (recipe.litRingIndexes.size() == 2) {
            EXPECT_LT(recipe.litRingIndexes[0], recipe.litRingIndexes[1]);
        }
        for (const auto& color : {recipe.ink, recipe.pale}) {
            for (const double c : {color.red, color.green, color.blue}) {
                EXPECT_GE(c, 0.0);
                EXPECT_LE(c, 1.0);
            }
        }
    }
}

TEST(BranchingRecordingCoverRecipe, SameRingTwiceLightsOneRing) {
    // Draws 5 and 6 of this id both fall on ring 6.
    EXPECT_EQ(BranchingRecordingCoverRecipe(uuid("00000000-0000-0000-0000-000000000001")).litRingIndexes,
              (std::vector<int>{6}));
}

TEST(BranchingRecordingCoverRecipe, ShiftsHueOnly) {
    const auto same = BranchingRecordingCoverRecipe::hueShifted(BranchingRecordingCoverRecipe::baseInk, 0);
    EXPECT_NEAR(same.red, 126.0 / 255, 1e-12);
    EXPECT_NEAR(same.green, 168.0 / 255, 1e-12);
    EXPECT_NEAR(same.blue, 154.0 / 255, 1e-12);
    const BranchingRecordingCoverColor grey{0.3, 0.3, 0.3};
    EXPECT_EQ(BranchingRecordingCoverRecipe::hueShifted(grey, 90), grey);
    // A full turn either way comes back to the same colour.
    const auto turned = BranchingRecordingCoverRecipe::hueShifted(BranchingRecordingCoverRecipe::basePale, -360);
    EXPECT_NEAR(turned.blue, 204.0 / 255, 1e-12);
    // Pure red turned by 120 degrees is pure green.
    const auto green = BranchingRecordingCoverRecipe::hueShifted({1, 0, 0}, 120);
    EXPECT_NEAR(green.red, 0, 1e-12);
    EXPECT_NEAR(green.green, 1, 1e-12);
    EXPECT_NEAR(green.blue, 0, 1e-12);
}

}  // namespace
}  // namespace tolvane
