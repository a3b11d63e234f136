#include "speech/audio/SilenceAwareFbank.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sonarith {
namespace {

TEST(SilenceAwareFbankTests, SilentFrames) {
    std::vector<float> audio(800, 0.0f);
    EXPECT_EQ(SilenceAwareFbank::silentFrames(audio, 4), (std::vector<bool>{true, true, true, true}));
    audio[300] = 0.001f;
    EXPECT_EQ(SilenceAwareFbank::silentFrames(audio, 4), (std::vector<bool>{false, false, true, true}));
    // A window that runs past the end is judged on what it has; one beyond it is silent.
    audio[799] = -0.5f;
    EXPECT_EQ(SilenceAwareFbank::silentFrames(audio, 7),
              (std::vector<bool>{false, false, true, false, false, true, true}));
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(audio, 0).empty());
    EXPECT_EQ(SilenceAwareFbank::silentFrames({}, 2), (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace sonarith
