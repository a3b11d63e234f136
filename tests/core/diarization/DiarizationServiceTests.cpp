// The offline diarization service over a scripted loader and driver: which
// constraint reaches the driver, how the pipeline's answer is mapped, which
// errors pass, how concurrent callers share one model preparation, and the
// inference gate around a run.

#include "core/diarization/DiarizationService.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <mutex>
#include <stdexcept>

#include "base/OneShot.hpp"
#include "base/Task.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "tests/support/WaitUntil.hpp"

namespace tolvane {
namespace {

using sonarith::DiarizationResult;
using sonarith::OfflineDiarizationError;
using sonarith::TimedSpeakerSegment;
using testing::waitUntil;
using Constraint = SpeakerDiarizationConstraint;

const SpeakerModelIdentity identity{"sonarith-wespeaker-256", "0123456789abcdef"};

TimedSpeakerSegment turn(const std::string& speaker, float start, float end) {
    return TimedSpeakerSegment(speaker, {}, start, end, 1.0f);
}

std::vector<float> oneHot(std::size_t index) {
    std::vector<float> values(256, 0.0f);
    values[index] = 3.0f;
    return values;
}

// What the scripted loader and its drivers saw, and what the drivers answer.
struct Script {
    std::mutex mutex;
    std::atomic<int> loads{0};
    std::atomic<int> runs{0};
    std::vector<std::optional<Constraint>> driverConstraints;
    std::function<void(std::stop_token)> beforeLoad;  // may block or throw
    std::function<DiarizationResult()> run = [] { return DiarizationResult{}; };
};

class ScriptedDriver final : public OfflineDiarizerManaging {
public:
    explicit ScriptedDriver(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    DiarizationResult process(const std::filesystem::path&, const ProgressCallback&, std::stop_token) override {
        ++script_->runs;
        return script_->run();
    }

private:
    std::shared_ptr<Script> script_;
};

DiarizationService::LoadManagerFactory scriptedLoader(const std::shared_ptr<Script>& script) {
    return [script](const std::filesystem::path&, std::stop_token stop) -> DiarizationService::ManagerFactory {
        ++script->loads;
        if (script->beforeLoad) script->beforeLoad(stop);
        return [script](const std::optional<Constraint>& constraint) {
            std::lock_guard lock(script->mutex);
            script->driverConstraints.push_back(constraint);
            return std::make_shared<ScriptedDriver>(script);
        };
    };
}

std::unique_ptr<DiarizationService> service(const std::shared_ptr<Script>& script,
                                            std::optional<Constraint> explicitConstraint = std::nullopt,
                                            ANEInferenceGate* gate = nullptr) {
    DiarizationService::Components components{
        .loadManagerFactory = scriptedLoader(script),
        .modelsDirectory = "/nonexistent/models",
        .explicitConstraint = std::move(explicitConstraint),
        .inferenceGate = &ANEInferenceGate::shared(),
        .modelIdentity = identity,
    };
    if (gate != nullptr) components.inferenceGate = gate;
    return std::make_unique<DiarizationService>(std::move(components));
}

TEST(DiarizationServiceTest, BuiltConstraintReplacesTheCallsAndAConfigServiceUsesTheCalls) {
    auto script = std::make_shared<Script>();
    auto fixed = service(script, Constraint::exact(2));
    (void)fixed->diarize("a.wav", Constraint::exact(5), {});
    (void)fixed->diarize("a.wav", std::nullopt, {});
    EXPECT_EQ(fixed->explicitSpeakerConstraint(), Constraint::exact(2));

    auto open = service(script);
    (void)open->diarize("a.wav", Constraint::exact(5), {});
    (void)open->diarize("a.wav", std::nullopt, {});
    EXPECT_EQ(open->explicitSpeakerConstraint(), std::nullopt);

    const std::vector<std::optional<Constraint>> expected = {Constraint::exact(2), Constraint::exact(2),
                                                             Constraint::exact(5), std::nullopt};
    EXPECT_EQ(script->driverConstraints, expected);
    EXPECT_EQ(script->loads, 2);  // one preparation per object, a new driver per call
    EXPECT_EQ(script->runs, 4);
}

TEST(DiarizationServiceTest, ConstraintBecomesTheClusteringCounts) {
    struct Case {
        std::optional<Constraint> constraint;
        std::optional<int> num, min, max;
    };
    auto base = DiarizationService::highAccuracyConfig();
    base.clustering.numSpeakers = 4;
    base.clustering.minSpeakers = 1;
    base.clustering.maxSpeakers = 9;
    const Case cases[] = {
        {std::nullopt, 4, 1, 9},
        {Constraint::exact(3), 3, std::nullopt, std::nullopt},
        {Constraint::range(2, std::nullopt), std::nullopt, 2, std::nullopt},
        {Constraint::range(std::nullopt, std::nullopt), std::nullopt, std::nullopt, std::nullopt},
        {Constraint::range(5, 2), std::nullopt, 5, 2},  // not validated here
    };
    for (const auto& c : cases) {
        const auto config = DiarizationService::applying(c.constraint, base);
        EXPECT_EQ(config.clustering.numSpeakers, c.num);
        EXPECT_EQ(config.clustering.minSpeakers, c.min);
        EXPECT_EQ(config.clustering.maxSpeakers, c.max);
        auto rest = config;
        rest.clustering = base.clustering;
        EXPECT_EQ(rest, base);  // nothing else changes
    }
}

TEST(DiarizationServiceTest, SpeakersAreRenumberedByFirstAppearanceWithMilliseconds) {
    DiarizationResult result;
    result.segments.push_back(turn("S1", 1.2f, 2.0f));
    result.segments.push_back(turn("S2", 0.5f, 1.0f));
    result.segments.push_back(turn("S2", 2.5f, 3.25f));
    const auto mapped = DiarizationService::mapResult(result, identity);

    const std::vector<SpeakerSegment> segments = {{"S1", 500, 1000}, {"S2", 1200, 2000}, {"S1", 2500, 3250}};
    EXPECT_EQ(mapped.segments, segments);
    const std::vector<SpeakerInfo> speakers = {{"S1", "Speaker 1"}, {"S2", "Speaker 2"}};
    EXPECT_EQ(mapped.speakers, speakers);
    EXPECT_EQ(mapped.speakerCount, 2);
    EXPECT_EQ(mapped.speechMsBySpeaker, (std::map<std::string, std::int64_t>{{"S1", 1250}, {"S2", 800}}));
    EXPECT_TRUE(mapped.speakerEmbeddings.empty());  // no speaker database
}

TEST(DiarizationServiceTest, TimesRoundHalfAwayFromZeroAndNeverGoBelowZero) {
    struct Case {
        float seconds;
        std::int64_t ms;
    };
    const Case cases[] = {{-0.01f, 0}, {1.2f, 1200}, {0.0016f, 2}, {0.0004f, 0}, {0.0005f, 1},
                          {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 0}};
    for (const auto& c : cases) {
        DiarizationResult result;
        result.segments.push_back(turn("A", c.seconds, c.seconds));
        const auto mapped = DiarizationService::mapResult(result, identity);
        ASSERT_EQ(mapped.segments.size(), 1U);
        EXPECT_EQ(mapped.segments[0].startMs, c.ms) << c.seconds;
    }
}

TEST(DiarizationServiceTest, ElevenSpeakersListInNumericOrder) {
    DiarizationResult result;
    for (int i = 0; i < 11; ++i) result.segments.push_back(turn("P" + std::to_string(20 - i), float(i), float(i) + 0.5f));
    const auto mapped = DiarizationService::mapResult(result, identity);
    ASSERT_EQ(mapped.speakerCount, 11);
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(mapped.speakers[i].id, "S" + std::to_string(i + 1));
        EXPECT_EQ(mapped.speakers[i].label, "Speaker " + std::to_string(i + 1));
    }
}

TEST(DiarizationServiceTest, EmbeddingsOnlyForListedSpeakersWithUsableVectors) {
    DiarizationResult result;
    result.segments.push_back(turn("S3", 0.0f, 1.0f));
    result.segments.push_back(turn("S1", 1.0f, 2.0f));
    result.segments.push_back(turn("S2", 2.0f, 3.0f));
    result.speakerDatabase = std::map<std::string, std::vector<float>>{
        {"S3", oneHot(0)},
        {"S1", std::vector<float>(255, 1.0f)},  // not 256 values
        {"S2", std::vector<float>(256, 0.0f)},  // no direction
        {"S9", oneHot(1)},                      // no segment
    };
    const auto mapped = DiarizationService::mapResult(result, identity);
    EXPECT_EQ(mapped.speakerCount, 3);
    ASSERT_EQ(mapped.speakerEmbeddings.size(), 1U);
    const auto& embedding = mapped.speakerEmbeddings.at("S1");  // the pipeline's S3
    EXPECT_EQ(embedding.identity(), identity);
    EXPECT_FLOAT_EQ(embedding.vector()[0], 1.0f);
}

TEST(DiarizationServiceTest, NoSpeechAndNoSegmentsGiveTheEmptyResultOtherErrorsPass) {
    auto script = std::make_shared<Script>();
    auto subject = service(script);

    DiarizationResult databaseOnly;
    databaseOnly.speakerDatabase = std::map<std::string, std::vector<float>>{{"S1", oneHot(0)}};
    script->run = [databaseOnly] { return databaseOnly; };
    EXPECT_EQ(subject->diarize("a.wav", {}), TolvaneDiarizationResult{});

    script->run = []() -> DiarizationResult { throw OfflineDiarizationError::noSpeechDetected(); };
    EXPECT_EQ(subject->diarize("a.wav", {}), TolvaneDiarizationResult{});

    script->run = []() -> DiarizationResult { throw OfflineDiarizationError::processingFailed("boom"); };
    try {
        (void)subject->diarize("a.wav", {});
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.description(), "Processing failed: boom");
    }
    script->run = []() -> DiarizationResult { throw std::runtime_error("unreadable"); };
    EXPECT_THROW((void)subject->diarize("a.wav", {}), std::runtime_error);
}

TEST(DiarizationServiceTest, AnEmptyFactoryMeansTheModelsAreNotLoaded) {
    DiarizationService subject(DiarizationService::Components{
        .loadManagerFactory = [](const std::filesystem::path&, std::stop_token) { return DiarizationService::ManagerFactory{}; },
        .modelsDirectory = "/nonexistent",
        .explicitConstraint = std::nullopt,
        .inferenceGate = &ANEInferenceGate::shared(),
        .modelIdentity = identity,
    });
    try {
        (void)subject.diarize("a.wav", {});
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.description(), "Model not loaded: offline-diarizer");
    }
    EXPECT_FALSE(subject.isReady());
}

TEST(DiarizationServiceTest, ConcurrentCallersShareOnePreparation) {
    auto script = std::make_shared<Script>();
    OneShot<void> release;
    script->beforeLoad = [release](std::stop_token) { release.wait(); };
    auto subject = service(script);

    std::mutex lock;
    std::vector<std::string> texts;
    const auto record = [&](const std::string& text) {
        std::lock_guard guard(lock);
        texts.push_back(text);
    };
    Task<void> first([&] { subject->prepareModels(record, {}); });
    Task<void> second([&] { subject->prepareModels(record, {}); });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(lock);
        return texts.size() == 2 && script->loads == 1;
    }));
    EXPECT_FALSE(subject->isReady());
    release.resume();
    first.wait();
    second.wait();

    EXPECT_EQ(script->loads, 1);
    EXPECT_TRUE(subject->isReady());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Downloading speaker models...", "Downloading speaker models...",
                                               "Speaker models ready", "Speaker models ready"}));
}

TEST(DiarizationServiceTest, AFailedPreparationIsRetriedByTheNextCall) {
    auto script = std::make_shared<Script>();
    script->beforeLoad = [](std::stop_token) { throw std::runtime_error("download failed"); };
    auto subject = service(script);

    std::vector<std::string> texts;
    EXPECT_THROW(subject->prepareModels([&](const std::string& text) { texts.push_back(text); }, {}),
                 std::runtime_error);
    EXPECT_EQ(texts, std::vector<std::string>{"Downloading speaker models..."});
    EXPECT_THROW((void)subject->diarize("a.wav", {}), std::runtime_error);
    EXPECT_EQ(script->loads, 2);

    script->beforeLoad = nullptr;
    subject->prepareModels({}, {});
    EXPECT_EQ(script->loads, 3);
    EXPECT_TRUE(subject->isReady());
    (void)subject->diarize("a.wav", {});
    EXPECT_EQ(script->loads, 3);
}

TEST(DiarizationServiceTest, ACancelledWaiterLeavesWhileThePreparationGoesOn) {
    auto script = std::make_shared<Script>();
    OneShot<void> release;
    std::atomic<bool> loaderStopped{false};
    script->beforeLoad = [&, release](std::stop_token stop) {
        release.wait();
        loaderStopped = stop.stop_requested();
    };
    auto subject = service(script);

    std::stop_source cancelled;
    Task<void> leaving([&] { (void)subject->diarize("a.wav", cancelled.get_token()); });
    Task<void> staying([&] { (void)subject->diarize("a.wav", {}); });
    ASSERT_TRUE(waitUntil([&] { return script->loads == 1; }));
    cancelled.request_stop();
    EXPECT_THROW(leaving.wait(), CancellationError);
    EXPECT_FALSE(staying.isFinished());

    release.resume();
    staying.wait();
    EXPECT_FALSE(loaderStopped);
    EXPECT_EQ(script->loads, 1);
    EXPECT_EQ(script->runs, 1);  // only the caller that stayed ran
}

TEST(DiarizationServiceTest, AStopBeforeTheCallThrowsWithoutWork) {
    auto script = std::make_shared<Script>();
    auto subject = service(script);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)subject->diarize("a.wav", stop.get_token()), CancellationError);
    EXPECT_THROW(subject->prepareModels({}, stop.get_token()), CancellationError);
    EXPECT_EQ(script->loads, 0);
}

TEST(DiarizationServiceTest, DestroyingTheServiceStopsItsPreparation) {
    auto script = std::make_shared<Script>();
    std::atomic<bool> stopped{false};
    script->beforeLoad = [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopped = true;
    };
    auto subject = service(script);
    std::stop_source caller;
    Task<void> waiting([&] { subject->prepareModels({}, caller.get_token()); });
    ASSERT_TRUE(waitUntil([&] { return script->loads == 1; }));
    caller.request_stop();
    EXPECT_THROW(waiting.wait(), CancellationError);
    subject.reset();
    EXPECT_TRUE(waitUntil([&] { return stopped.load(); }));
}

TEST(DiarizationServiceTest, ASerialisingGateIsReturnedAfterEveryRunButNotAfterAFailedWait) {
    ANEInferenceGate gate(true);
    auto script = std::make_shared<Script>();
    auto subject = service(script, std::nullopt, &gate);

    // A failed run and a good one each give the permit back, or the next
    // call would wait for ever.
    script->run = []() -> DiarizationResult { throw OfflineDiarizationError::processingFailed("x"); };
    EXPECT_THROW((void)subject->diarize("a.wav", {}), OfflineDiarizationError);
    script->run = [] { return DiarizationResult{}; };
    Task<void> good([&] { (void)subject->diarize("a.wav", {}); });
    ASSERT_TRUE(good.wait_for(std::chrono::seconds(30)));
    good.wait();

    // While another engine holds the gate, a stopped caller leaves without running.
    OneShot<void> holding, release;
    Task<void> holder([&] { gate.withExclusiveAccess([&] { holding.resume(); release.wait(); }); });
    holding.wait();
    std::stop_source stop;
    Task<void> waiting([&] { (void)subject->diarize("a.wav", stop.get_token()); });
    stop.request_stop();
    EXPECT_THROW(waiting.wait(), CancellationError);
    EXPECT_EQ(script->runs, 2);
    release.resume();
    holder.wait();

    // The cancelled wait returned nothing: one permit, so a second holder
    // queues behind the first and the two never overlap.
    std::atomic<int> inside{0}, most{0};
    const auto enter = [&] {
        const int now = ++inside;
        most = std::max(most.load(), now);
    };
    OneShot<void> firstInside, firstLeaves;
    Task<void> a([&] {
        gate.withExclusiveAccess([&] {
            enter();
            firstInside.resume();
            firstLeaves.wait();
            --inside;
        });
    });
    firstInside.wait();
    Task<void> b([&] {
        gate.withExclusiveAccess([&] {
            enter();
            --inside;
        });
    });
    EXPECT_TRUE(waitUntil([&] { return gate.waitingCount() == 1; }));
    firstLeaves.resume();
    a.wait();
    b.wait();
    EXPECT_EQ(most, 1);
    (void)subject->diarize("a.wav", {});
    EXPECT_EQ(script->runs, 3);
}

}  // namespace
}  // namespace tolvane
