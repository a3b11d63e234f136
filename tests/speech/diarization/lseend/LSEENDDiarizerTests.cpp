// The LS-EEND streaming diarizer and its speaker enrolment, with the bundle
// of LSEENDTestModels (speaker k is a tone in band group k).

#include "platform/log/LogSinks.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/lseend/LSEENDDiarizer.hpp"
#include "speech/diarization/lseend/LSEENDError.hpp"
#include "tests/speech/diarization/lseend/LSEENDTestModels.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;

std::vector<float> lseendConcat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

bool isNotInitialized(const std::function<void()>& call) {
    try {
        call();
    } catch (const LSEENDError& error) {
        return error.errorCase() == LSEENDError::Case::notInitialized;
    }
    return false;
}

class LSEENDDiarizerTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override { AppLogger::setMirrorsToConsole(true); }

    std::shared_ptr<LSEENDModel> model() {
        const fs::path bundle = state_.root() / "ls_eend_ami_100ms.mlmodelc";
        if (!fs::exists(bundle)) {
            const auto m = testing::lseendTestMetadata();
            testing::writeLSEENDBundle(bundle, m, {{"config", testing::lseendConfigText(m)}});
        }
        return std::make_shared<LSEENDModel>(bundle, MLComputeUnits::cpuOnly);
    }
    std::unique_ptr<LSEENDDiarizer> diarizer() { return std::make_unique<LSEENDDiarizer>(model(), std::nullopt); }

    // Segments per slot after finalizing.
    static std::map<std::int64_t, std::size_t> segmentCounts(const DiarizerTimeline& timeline) {
        std::map<std::int64_t, std::size_t> counts;
        for (const auto& [index, speaker] : timeline.speakers()) counts[index] = speaker->finalizedSegments().size();
        return counts;
    }

    tolvane::testing::TempState state_;
};

TEST_F(LSEENDDiarizerTests, StreamingReportsFramesAfterTheOutputDelay) {
    LSEENDDiarizer unloaded;
    EXPECT_FALSE(unloaded.isAvailable());
    unloaded.addAudio({}, std::nullopt);
    const std::vector<float> some(100, 0.1f);
    EXPECT_TRUE(isNotInitialized([&] { unloaded.addAudio(some, std::nullopt); }));
    EXPECT_TRUE(isNotInitialized([&] { (void)unloaded.process(); }));
    EXPECT_TRUE(isNotInitialized([&] { (void)unloaded.finalizeSession(); }));
    EXPECT_EQ(unloaded.timeline()->config().numSpeakers, 1);

    DiarizerTimelineConfig given = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    given.onsetThreshold = 0.7f;
    LSEENDDiarizer d(model(), given);
    EXPECT_EQ(d.timeline()->config().numSpeakers, 4);
    EXPECT_EQ(d.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_EQ(d.timeline()->config().onsetThreshold, 0.7f);
    EXPECT_EQ(d.targetSampleRate(), 8000);
    EXPECT_DOUBLE_EQ(*d.modelFrameHz(), 1.0 / double(0.1f));

    const auto audio =
        lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(1, 2.0), testing::lseendTone(-1, 2.0)});
    EXPECT_FALSE(d.process(std::span(audio).first(8047), std::nullopt));
    auto update = d.process(std::span(audio).subspan(8047, 1), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 7);
    update = d.process(std::span(audio).subspan(8048, 8000), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 10);
    EXPECT_EQ(d.numFramesProcessed(), 17);

    (void)d.process(std::span(audio).subspan(16048), std::nullopt);
    ASSERT_TRUE(d.finalizeSession());
    EXPECT_FALSE(d.finalizeSession());
    // The tone of speaker 1 is the one segment.
    EXPECT_EQ(segmentCounts(*d.timeline()), (std::map<std::int64_t, std::size_t>{{1, 1}}));
    const auto segment = d.timeline()->speakers().at(1)->finalizedSegments().front();
    EXPECT_NEAR(double(segment.startFrame), 7.0, 2.0);  // 1 s of silence less the 3 dropped frames
    EXPECT_NEAR(double(segment.endFrame), 27.0, 2.0);

    // A reset drops the frames again.
    d.reset();
    EXPECT_EQ(d.numFramesProcessed(), 0);
    update = d.process(std::span(audio).first(8048), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 7);

    // Unloading keeps the timeline readable.
    d.cleanup();
    EXPECT_FALSE(d.isAvailable());
    EXPECT_FALSE(d.numSpeakers());
    EXPECT_EQ(d.numFramesProcessed(), 7);
    EXPECT_TRUE(isNotInitialized([&] { (void)d.process(); }));
    d.initialize(model());
    EXPECT_TRUE(d.isAvailable());
    EXPECT_EQ(d.timeline()->config().onsetThreshold, 0.7f);
    EXPECT_EQ(d.numFramesProcessed(), 0);
}

TEST_F(LSEENDDiarizerTests, WholeRecordingsReportProgressAndDecideWhichSpeakersStay) {
    auto d = diarizer();
    const auto audio =
        lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(2, 1.5), testing::lseendTone(-1, 1.5)});
    std::vector<std::array<std::int64_t, 3>> progress;
    const auto timeline = d->processComplete(
        audio, std::nullopt, std::nullopt, true,
        [&](std::int64_t done, std::int64_t total, std::int64_t chunks) { progress.push_back({done, total, chunks}); });
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const std::int64_t chunks = std::int64_t(i) + 1;
        EXPECT_EQ(progress[i], (std::array<std::int64_t, 3>{chunks * 8000, std::int64_t(progress.size()) * 8000, chunks}));
    }
    EXPECT_EQ(segmentCounts(*timeline), (std::map<std::int64_t, std::size_t>{{2, 1}}));
    EXPECT_FALSE(d->finalizeSession());

    // After a run with segments the speakers go; freshly enrolled ones stay.
    (void)d->processComplete(testing::lseendTone(-1, 2.0), std::nullopt, std::nullopt, true, {});
    EXPECT_TRUE(d->timeline()->speakers().empty());
    ASSERT_TRUE(d->enrollSpeaker(lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(0, 1.5)}),
                                 std::nullopt, "Ada", false));
    (void)d->processComplete(testing::lseendTone(-1, 2.0), std::nullopt, std::nullopt, true, {});
    ASSERT_EQ(d->timeline()->speakers().size(), 1u);
    EXPECT_EQ(d->timeline()->speakers().begin()->second->name(), "Ada");

    // The file form.
    const fs::path file = state_.root() / "recording.wav";
    tolvane::testing::writeWav(file, audio, 8000);
    const auto fromFile = d->processComplete(file, false, true, {});
    EXPECT_EQ(segmentCounts(*fromFile), (std::map<std::int64_t, std::size_t>{{2, 1}}));
}

TEST_F(LSEENDDiarizerTests, EnrolmentPrefersAFreeSlotAndUndoesAFailedAttempt) {
    auto d = diarizer();
    // Speaker 1 enrolled as Bob.
    auto bob = d->enrollSpeaker(lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(1, 1.5)}), std::nullopt,
                                "Bob", false);
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->index(), 1);
    EXPECT_EQ(bob->name(), "Bob");
    EXPECT_FALSE(d->timeline()->hasSegments());
    EXPECT_EQ(d->framesFedToModel(), 0);

    // Some stream, then failed attempts: everything back as it was.
    const auto stream = lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(3, 1.0)});
    (void)d->process(stream, std::nullopt);
    const auto frames = d->numFramesProcessed();
    const auto fed = d->framesFedToModel();
    const auto timelineBefore = d->timeline()->takeSnapshot();
    const auto check = [&](const std::vector<float>& sample, std::optional<std::string> name, const char* what) {
        platform::ScopedLogCapture capture;
        EXPECT_FALSE(d->enrollSpeaker(sample, std::nullopt, name, false)) << what;
        EXPECT_EQ(d->numFramesProcessed(), frames) << what;
        EXPECT_EQ(d->framesFedToModel(), fed) << what;
        EXPECT_EQ(d->timeline()->finalizedPredictions(), timelineBefore.finalizedPredictions) << what;
        EXPECT_EQ(d->timeline()->speakers().size(), timelineBefore.speakers.size()) << what;
        EXPECT_EQ(d->timeline()->speakers().at(1)->name(), "Bob") << what;
    };
    check(testing::lseendTone(-1, 2.0), "Carol", "silence");
    check(lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(1, 1.5)}), "Carol", "named slot");
    // The front end is back too: the stream goes on as if nothing happened.
    auto twin = diarizer();
    (void)twin->enrollSpeaker(lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(1, 1.5)}), std::nullopt,
                              "Bob", false);
    (void)twin->process(stream, std::nullopt);
    const auto more = testing::lseendTone(3, 1.0);
    const auto ours = d->process(more, std::nullopt);
    const auto theirs = twin->process(more, std::nullopt);
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(ours->chunkResult.finalizedPredictions, theirs->chunkResult.finalizedPredictions);

    // Mostly speaker 1 (named), a little of speaker 2 (free): the free slot wins.
    platform::ScopedLogCapture capture;
    auto carol = d->enrollSpeaker(
        lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(1, 2.0), testing::lseendTone(2, 1.0)}),
        std::nullopt, "Carol", false);
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->index(), 2);
    EXPECT_THAT(capture.messages(),
                ::testing::Contains("Enrolling speaker mid session. The timeline will be reset if successful."));
    EXPECT_EQ(d->timeline()->speakers().size(), 3u);  // Bob, Carol and the stream's speaker 3
    EXPECT_FALSE(d->timeline()->hasSegments());
    EXPECT_EQ(d->numFramesProcessed(), 0);

    // Overwriting a named slot is allowed when asked for.
    auto dora = d->enrollSpeaker(lseendConcat({testing::lseendTone(-1, 1.0), testing::lseendTone(1, 1.5)}),
                                 std::nullopt, "Dora", true);
    ASSERT_TRUE(dora);
    EXPECT_EQ(dora->index(), 1);
    EXPECT_EQ(dora->name(), "Dora");

    // Reported frames restart after the output delay.
    const auto update = d->process(testing::lseendTone(-1, 1.01), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 7);
}

}  // namespace
}  // namespace sonarith
