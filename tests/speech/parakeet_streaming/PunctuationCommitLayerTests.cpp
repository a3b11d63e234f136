#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.hpp"
#include "speech/parakeet_streaming/PunctuationCommitLayer.hpp"
#include "tests/support/WaitUntil.hpp"

using namespace sonarith;
using namespace std::chrono_literals;

namespace {

// A layer on a manual clock that records every update its callback receives.
struct CommitLayerFixture {
    explicit CommitLayerFixture(bool commitOnTimeout = true, std::set<std::string> marks = {".", "?", "!"})
        : clock(std::make_shared<tolvane::ManualClock>()),
          layer(PunctuationCommitLayer::create(1.5, std::move(marks), commitOnTimeout,
                                               CommitLayerClock::following(clock))) {
        layer->setUpdateCallback([this](const CommitLayerUpdate& update) {
            std::lock_guard lock(mutex);
            received.push_back(update);
        });
    }

    std::vector<CommitLayerUpdate> updates() {
        std::lock_guard lock(mutex);
        return received;
    }
    std::size_t count() { return updates().size(); }

    // The timer task starts its wait on its own thread: advance only once it waits.
    void waitForTimer() {
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !clock->runningTimers().empty(); }));
    }

    std::shared_ptr<tolvane::ManualClock> clock;
    std::shared_ptr<PunctuationCommitLayer> layer;
    std::mutex mutex;
    std::vector<CommitLayerUpdate> received;
};

}  // namespace

TEST(PunctuationCommitLayerTests, CommitsThroughTheLastMarkAndItsWhitespace) {
    struct Case {
        std::string text, committed, ghost;
        std::optional<CommitReason> reason;
    };
    const std::vector<Case> cases{
        {"Hello world. How are", "Hello world. ", "How are", CommitReason::punctuation(".")},
        {"Done.", "Done. ", "", CommitReason::punctuation(".")},
        {"Yes.\n\nNext", "Yes.\n\n", "Next", CommitReason::punctuation(".")},
        {"A. B? C", "A. B? ", "C", CommitReason::punctuation("?")},
        // "!" with a combining acute accent is another character.
        {"Wow!\u0301", "", "Wow!\u0301", std::nullopt},
        {"Wow!\u00a0\u3000x", "Wow!\u00a0\u3000", "x", CommitReason::punctuation("!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CommitLayerFixture fixture;
        const CommitLayerUpdate update = fixture.layer->processPartialText(c.text);
        EXPECT_EQ(update.committedText, c.committed);
        EXPECT_EQ(update.ghostText, c.ghost);
        EXPECT_EQ(update.totalText, c.committed + c.ghost);
        EXPECT_EQ(update.lastCommitReason, c.reason);
        // A mark leaves no timer pending, even with ghost text left.
        if (c.reason) {
            EXPECT_TRUE(fixture.clock->runningTimers().empty());
        }
        ASSERT_EQ(fixture.count(), 1u);
        EXPECT_EQ(fixture.updates()[0], update);
    }
    CommitLayerFixture fixture;
    EXPECT_EQ(fixture.layer->processPartialText("Hello world. How are").totalText, "Hello world. How are");
}

TEST(PunctuationCommitLayerTests, GhostTextIsReplacedAndCommittedWithOneSpaceWhereNeeded) {
    CommitLayerFixture fixture;
    auto& layer = *fixture.layer;
    EXPECT_EQ(layer.processPartialText("Hello there again").ghostText, "Hello there again");
    CommitLayerUpdate update = layer.processPartialText("Hello");
    EXPECT_EQ(update.ghostText, "Hello");
    EXPECT_FALSE(update.lastCommitReason);
    update = layer.processPartialText("");
    EXPECT_EQ(update.ghostText, "");
    EXPECT_EQ(update.totalText, "");
    EXPECT_FALSE(update.lastCommitReason);
    fixture.waitForTimer();  // the empty text restarted the timer

    layer.processPartialText("Hello there");
    layer.manualCommit();
    layer.processPartialText("again");
    update = layer.manualCommit();
    EXPECT_EQ(update.committedText, "Hello there again");
    EXPECT_EQ(update.lastCommitReason, CommitReason::manualCommit());
    EXPECT_EQ(update.totalText, update.committedText);

    layer.reset();
    layer.processPartialText("Fine. Then");
    update = layer.processEOU();
    EXPECT_EQ(update.committedText, "Fine. Then");  // the separator already ends the committed text

    update = layer.processEOU();  // nothing to commit: the reason is reported all the same
    EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
    EXPECT_EQ(update.ghostText, "");
    EXPECT_EQ(update.totalText, "Fine. Then");

    const auto updates = fixture.updates();
    EXPECT_EQ(updates.back(), update);
}

TEST(PunctuationCommitLayerTests, WithoutMarksNothingCommitsByPunctuation) {
    CommitLayerFixture fixture(true, {});
    const CommitLayerUpdate update = fixture.layer->processPartialText("One. Two? Three!");
    EXPECT_EQ(update.committedText, "");
    EXPECT_EQ(update.ghostText, "One. Two? Three!");
    EXPECT_FALSE(update.lastCommitReason);
}

TEST(PunctuationCommitLayerTests, TheTimerCommitsTheGhostOnceTheTimeoutPassesWithoutNewText) {
    CommitLayerFixture fixture;
    auto& layer = *fixture.layer;
    layer.processPartialText("How are");
    fixture.waitForTimer();
    fixture.clock->advance(1499ms);
    EXPECT_EQ(fixture.count(), 1u);
    fixture.clock->advance(1ms);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return fixture.count() == 2; }));
    const CommitLayerUpdate update = fixture.updates()[1];
    EXPECT_EQ(update.committedText, "How are");
    EXPECT_EQ(update.ghostText, "");
    EXPECT_EQ(update.lastCommitReason, CommitReason::debounceTimeout());
    EXPECT_EQ(update.timestamp, tolvane::Date::fromSecondsSinceReferenceDate(1.5));
}

TEST(PunctuationCommitLayerTests, NewTextOrAnEndOfUtteranceRestartsOrStopsTheTimer) {
    {
        CommitLayerFixture fixture;
        fixture.layer->processPartialText("How are");
        fixture.waitForTimer();
        fixture.clock->advance(1s);
        const CommitLayerUpdate update = fixture.layer->processEOU();
        EXPECT_EQ(update.committedText, "How are");
        EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
        EXPECT_TRUE(fixture.clock->runningTimers().empty());
        fixture.clock->advance(1s);
        EXPECT_EQ(fixture.count(), 2u);
    }
    {
        CommitLayerFixture fixture;
        fixture.layer->processPartialText("How");
        fixture.waitForTimer();
        fixture.clock->advance(1s);
        fixture.layer->processPartialText("How are");
        fixture.waitForTimer();
        fixture.clock->advance(1400ms);  // 2.4 s: the first wait would have ended
        EXPECT_EQ(fixture.count(), 2u);
        fixture.clock->advance(100ms);
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return fixture.count() == 3; }));
        EXPECT_EQ(fixture.updates()[2].committedText, "How are");
        EXPECT_EQ(fixture.updates()[2].timestamp, tolvane::Date::fromSecondsSinceReferenceDate(2.5));
    }
    {
        CommitLayerFixture fixture(false);
        fixture.layer->processPartialText("How are");
        fixture.waitForTimer();
        fixture.clock->advance(10s);
        // The timer ends on its own without committing.
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return fixture.clock->runningTimers().empty(); }));
        fixture.layer->setUpdateCallback(nullptr);
        EXPECT_EQ(fixture.count(), 1u);
        EXPECT_EQ(fixture.layer->manualCommit().committedText, "How are");
    }
}

// A timer that expires while new text arrives must never commit the newer
// text early: whichever wins the race, a timeout commit carries only the old ghost.
TEST(PunctuationCommitLayerTests, AnExpiringTimerRacingNewTextNeverCommitsTheNewerGhost) {
    for (int round = 0; round < 200; ++round) {
        CommitLayerFixture fixture;
        fixture.layer->processPartialText("old");
        fixture.waitForTimer();
        fixture.clock->advance(1s);  // the newer text's own wait ends at 2.5 s at the earliest
        std::thread advancer([&] { fixture.clock->advance(500ms); });
        fixture.layer->processPartialText("new");
        advancer.join();
        fixture.layer->setUpdateCallback(nullptr);  // waits for a commit in progress
        for (const CommitLayerUpdate& update : fixture.updates()) {
            if (update.lastCommitReason == CommitReason::debounceTimeout()) {
                EXPECT_EQ(update.committedText, "old");
            }
        }
    }
}

TEST(PunctuationCommitLayerTests, AReleasedLayerLetsItsPendingTimerEndWithoutEffect) {
    CommitLayerFixture fixture;
    fixture.layer->processPartialText("How are");
    fixture.waitForTimer();
    fixture.layer.reset();
    fixture.clock->advance(2s);
    EXPECT_EQ(fixture.count(), 1u);
    EXPECT_TRUE(fixture.clock->runningTimers().empty());
}

TEST(PunctuationCommitLayerTests, ResetEmptiesTheTextsKeepsTheCallbackAndInvalidatesTheTimer) {
    CommitLayerFixture fixture;
    fixture.layer->processPartialText("A. B");
    fixture.layer->processPartialText("C");
    fixture.waitForTimer();
    fixture.layer->reset();
    EXPECT_TRUE(fixture.clock->runningTimers().empty());
    ASSERT_EQ(fixture.count(), 3u);
    const CommitLayerUpdate update = fixture.updates()[2];
    EXPECT_EQ(update.committedText, "");
    EXPECT_EQ(update.ghostText, "");
    EXPECT_EQ(update.totalText, "");
    EXPECT_FALSE(update.lastCommitReason);
    // The callback stays and later timers still work.
    fixture.layer->processPartialText("D");
    fixture.waitForTimer();
    fixture.clock->advance(1500ms);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return fixture.count() == 5; }));
    EXPECT_EQ(fixture.updates()[4].committedText, "D");
}

TEST(PunctuationCommitLayerDeathTests, RefusesInvalidTimeoutsAndCallsFromItsOwnCallback) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (double timeout : {-0.1, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_DEATH((void)PunctuationCommitLayer::create(timeout, {"."}, true), "finite and not negative");
    }
    EXPECT_DEATH(
        {
            auto layer = PunctuationCommitLayer::create(1.5, {"."}, true);
            layer->setUpdateCallback([&](const CommitLayerUpdate&) { layer->manualCommit(); });
            layer->processEOU();
        },
        "own update callback");
}
