#include "core/speakers/SpeakerEmbeddingCandidateRepository.hpp"
#include "core/speakers/SpeakerMatchJournal.hpp"
#include "core/speakers/SpeakerVoiceprintRetention.hpp"
#include "platform/log/LogSinks.hpp"

#include "base/Error.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Records the instants of every pruning; can fail every call.
struct Recorder final : SpeakerEmbeddingCandidateRepositoryProtocol, SpeakerMatchJournalRepositoryProtocol {
    std::mutex mutex;
    std::vector<Date> candidateInstants;
    std::vector<std::pair<double, Date>> journalCalls;
    bool fail = false;

    void upsert(const std::vector<SpeakerEmbeddingCandidate>&, const Date&) override {}
    std::optional<SpeakerEmbeddingCandidate> candidate(const UUID&, const std::string&, const std::string&,
                                                       const Date&) override {
        return std::nullopt;
    }
    void deleteCandidate(const UUID&, const std::string&, const std::string&) override {}
    void pruneExpired(const Date& now) override {
        std::lock_guard lock(mutex);
        candidateInstants.push_back(now);
        if (fail) throw std::runtime_error("disk I/O error");
    }
    void append(const std::vector<SpeakerMatchJournalEntry>&, double, const Date&) override {}
    std::vector<SpeakerMatchJournalEntry> entries(double, const Date&) override { return {}; }
    void prune(double retention, const Date& now) override {
        std::lock_guard lock(mutex);
        journalCalls.emplace_back(retention, now);
        if (fail) throw std::runtime_error("disk I/O error");
    }
    void deleteAll() override {}

    std::size_t passes() {
        std::lock_guard lock(mutex);
        return journalCalls.size();
    }
};

class SpeakerVoiceprintRetentionTests : public ::testing::Test {
protected:
    tolvane::testing::TempState state;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::atomic<std::int64_t> clock{1000};
    SpeakerVoiceprintRetention::Now now() {
        return [this] { return Date::fromSecondsSince1970(double(clock += 10)); };
    }
};

TEST_F(SpeakerVoiceprintRetentionTests, EveryPassPrunesBothWithOneNewInstant) {
    std::atomic<int> pauses{0};
    {
        SpeakerVoiceprintRetention retention(recorder, recorder, now(),
                                             [&](std::chrono::duration<double> duration, std::stop_token) {
                                                 EXPECT_EQ(duration.count(), 3600.0);
                                                 if (++pauses >= 5) throw CancellationError();
                                             });
        ASSERT_TRUE(testing::waitUntil([&] { return pauses >= 5; }));
    }
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->candidateInstants.size(), 5u);
    ASSERT_EQ(recorder->journalCalls.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(recorder->journalCalls[i].first, 7776000.0);
        EXPECT_EQ(recorder->journalCalls[i].second, recorder->candidateInstants[i]);
        if (i > 0) {
            EXPECT_GT(recorder->candidateInstants[i], recorder->candidateInstants[i - 1]);
        }
    }
}

TEST_F(SpeakerVoiceprintRetentionTests, FailuresAreLoggedPerPassAndAFailingPauseEndsTheLoop) {
    state.setEnv("TOLVANE_LOG_PRIVATE", std::nullopt);
    const platform::ScopedLogCapture log;
    recorder->fail = true;
    std::atomic<int> pauses{0};
    {
        SpeakerVoiceprintRetention retention(recorder, recorder, now(),
                                             [&](std::chrono::duration<double>, std::stop_token) {
                                                 if (++pauses == 3) throw std::runtime_error("no timer");
                                             });
        ASSERT_TRUE(testing::waitUntil([&] { return pauses >= 3; }));
    }
    EXPECT_EQ(recorder->passes(), 3u);
    int candidateLines = 0;
    int journalLines = 0;
    for (const auto& record : log.records()) {
        if (record.category != "SpeakerVoiceprintRetention") continue;
        EXPECT_EQ(record.subsystem, "com.tolvane.core");
        EXPECT_EQ(record.level, platform::LogLevel::error);
        EXPECT_EQ(record.message.find("disk I/O error"), std::string::npos) << "the error is private";
        if (record.message.starts_with("speaker_candidate_retention_failed error=")) ++candidateLines;
        if (record.message.starts_with("speaker_journal_retention_failed error=")) ++journalLines;
    }
    EXPECT_EQ(candidateLines, 3);
    EXPECT_EQ(journalLines, 3);
}

TEST_F(SpeakerVoiceprintRetentionTests, DestroyingTheObjectWhileItSleepsEndsTheLoop) {
    std::atomic<bool> sleeping{false};
    {
        SpeakerVoiceprintRetention retention(recorder, recorder, now(),
                                             [&](std::chrono::duration<double>, std::stop_token stop) {
                                                 std::mutex m;
                                                 std::condition_variable_any cv;
                                                 std::unique_lock lock(m);
                                                 sleeping = true;
                                                 (void)cv.wait(lock, stop, [] { return false; });
                                             });
        ASSERT_TRUE(testing::waitUntil([&] { return sleeping.load(); }));
    }
    EXPECT_EQ(recorder->passes(), 1u);
}

}  // namespace
}  // namespace tolvane
