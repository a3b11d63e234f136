#include "core/transcription/DiarizationServiceProtocol.hpp"
#include "core/transcription/SpeakerCountSelection.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(DiarizationResultTests, SelectionsValidateTheirExactCount) {
    for (const std::int64_t count : {1, 7, 100}) {
        EXPECT_EQ(SpeakerCountSelection::exact(count).validated(), SpeakerCountSelection::exact(count));
    }
    for (const std::int64_t count : {0, -3, 101}) {
        try {
            (void)SpeakerCountSelection::exact(count).validated();
            ADD_FAILURE() << count;
        } catch (const SpeakerCountSelectionError& error) {
            EXPECT_EQ(error.count(), count);
        }
    }
    EXPECT_EQ(SpeakerCountSelectionError::unsupportedExactCount(101).description(),
              "Exact speaker count 101 is outside the supported range 1...100.");
    EXPECT_EQ(SpeakerCountSelection::automatic().validated(), SpeakerCountSelection::automatic());
    EXPECT_FALSE(SpeakerCountSelection::automatic().exactCount);
    EXPECT_EQ(SpeakerCountSelection::exact(7).exactCount, 7);
    EXPECT_EQ(SpeakerCountSelection::exact(2).constraint(), SpeakerDiarizationConstraint::exact(2));
    EXPECT_FALSE(SpeakerCountSelection::automatic().constraint());
}

TEST(DiarizationResultTests, ConstraintsCompareCaseAndEveryBound) {
    using C = SpeakerDiarizationConstraint;
    EXPECT_NE(C::range(std::nullopt, 3), C::range(3, std::nullopt));
    EXPECT_EQ(C::range(std::nullopt, std::nullopt), C::range(std::nullopt, std::nullopt));
    EXPECT_NE(C::exact(2), C::range(2, 2));
    EXPECT_NE(std::optional<C>(C::range(std::nullopt, std::nullopt)), std::optional<C>());
}

TEST(DiarizationResultTests, SpeechSecondsPerSpeaker) {
    TolvaneDiarizationResult result;
    result.speechMsBySpeaker = {{"S1", 1500}};
    EXPECT_EQ(result.speechSeconds("S1"), 1.5);
    EXPECT_EQ(result.speechSeconds("S9"), 0.0);
    const TolvaneDiarizationResult empty;
    EXPECT_EQ(empty.speakerCount, 0);
    EXPECT_EQ(empty.speechSeconds("S1"), 0.0);
}

}  // namespace
}  // namespace tolvane
