#include "whisper/hub/Progress.hpp"

#include <gtest/gtest.h>

namespace {

using lyrebox::Progress;

TEST(HubProgress, FinishedChildAddsItsPendingUnitsToTheParent) {
    const auto parent = Progress::make(10);
    const auto child = Progress::make(100);
    parent->addChild(child, 4);

    child->setCompletedUnitCount(50);
    EXPECT_EQ(parent->completedUnitCount(), 0);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.2);
    EXPECT_FALSE(child->isFinished());

    child->setCompletedUnitCount(100);
    EXPECT_TRUE(child->isFinished());
    EXPECT_EQ(parent->completedUnitCount(), 4);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.4);
    EXPECT_FALSE(parent->isFinished());
    EXPECT_EQ(parent->description(), "Fraction completed: 0.4000 / Completed: 4 of 10");

    // Finishing again, or adding the child a second time, counts nothing more.
    child->setCompletedUnitCount(100);
    parent->addChild(child, 4);
    EXPECT_EQ(parent->completedUnitCount(), 4);
}

TEST(HubProgress, ChildrenFinishTheirParentsUpTheChain) {
    const auto root = Progress::make(2);
    const auto middle = Progress::make(1);
    const auto leaf = Progress::make(3);
    root->addChild(middle, 2);
    middle->addChild(leaf, 1);
    // A child that is complete when it is added counts at once.
    const auto done = Progress::make(1);
    done->setCompletedUnitCount(1);
    const auto other = Progress::make(5);
    other->addChild(done, 5);
    EXPECT_TRUE(other->isFinished());

    leaf->setCompletedUnitCount(3);
    EXPECT_TRUE(middle->isFinished());
    EXPECT_TRUE(root->isFinished());
    EXPECT_DOUBLE_EQ(root->fractionCompleted(), 1.0);
}

TEST(HubProgress, ZeroTotalIsNeverFinished) {
    const auto progress = Progress::make(0);
    progress->setCompletedUnitCount(0);
    EXPECT_FALSE(progress->isFinished());
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 0.0);
}

}  // namespace
