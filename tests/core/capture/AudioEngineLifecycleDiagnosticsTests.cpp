#include "core/capture/AudioEngineLifecycleDiagnostics.hpp"

#include "base/Error.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/support/CapturingTelemetry.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Diagnostics = AudioEngineLifecycleDiagnostics;
using Phase = AudioEngineLifecycleSnapshot::Phase;
using Outcome = AudioEngineLifecycleSnapshot::Outcome;
using Operation = AudioEngineLifecycleSnapshot::Operation;

// One operation on a manual clock whose snapshots and breadcrumbs are kept.
struct LifecycleFixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000'000);
    std::mutex mutex;
    std::vector<AudioEngineLifecycleSnapshot> snapshots;
    std::vector<CrashAudioContext::Record> breadcrumbs;

    std::shared_ptr<Diagnostics> make(Operation operation, std::optional<Diagnostics::Scope> scope = std::nullopt) {
        Diagnostics::Configuration configuration;
        configuration.operation = operation;
        configuration.scope = scope;
        configuration.bufferSize = 4096;
        configuration.clock = clock;
        configuration.crashSink = [this](const CrashAudioContext::Record& record) { breadcrumbs.push_back(record); };
        configuration.sink = [this](const AudioEngineLifecycleSnapshot& snapshot) {
            std::lock_guard lock(mutex);
            snapshots.push_back(snapshot);
        };
        return Diagnostics::make(std::move(configuration));
    }
    std::vector<AudioEngineLifecycleSnapshot> emitted(Diagnostics& diagnostics) {
        diagnostics.waitForEmissions();
        std::lock_guard lock(mutex);
        return snapshots;
    }
};

TEST(AudioEngineLifecycleDiagnosticsTest, AStartAtOnePointTwoSecondsLogsAndSendsOneSnapshot) {
    testing::TempState state;
    const auto log = state.root() / "audio.log";
    state.setEnv(std::string(AudioCaptureDiagnostics::logPathVariable), log.string());
    const auto telemetry = std::make_shared<testing::CapturingTelemetry>();
    Telemetry::configure(telemetry);
    const auto clock = std::make_shared<ManualClock>(7);
    Diagnostics::Configuration configuration;
    configuration.bufferSize = 4096;
    configuration.clock = clock;
    const auto diagnostics = Diagnostics::make(configuration);
    clock->advance(1200ms);
    diagnostics->finish();
    diagnostics->waitForEmissions();
    AudioCaptureDiagnostics::waitForPendingAppends();
    Telemetry::configure(nullptr);

    const std::string expected = "audio_engine_lifecycle attempt_count=0 attempt_id=" + diagnostics->attemptID() +
                                 " buffer_size=4096 elapsed_ms=1200 operation=start outcome=success phase=queue_wait"
                                 " phase_ms=1200 phase_queue_wait_ms=1200 prepared=false route_source=unknown"
                                 " transport=unknown vpio=false was_slow=false";
    const std::string text = platform::readFile(log);
    EXPECT_NE(text.find(" " + expected + " process_id="), std::string::npos) << text;
    EXPECT_EQ(diagnostics->attemptID(), UUID::fromString(diagnostics->attemptID())->lowercasedString());
    const auto events = telemetry->events<TelemetryEventSpec::AudioEngineLifecycle>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].snapshot.props.at("elapsed_ms"), "1200");
    EXPECT_EQ(events[0].snapshot.props.at("outcome"), "success");
    EXPECT_EQ(events[0].snapshot.props.size(), 14u);
}

TEST(AudioEngineLifecycleDiagnosticsTest, SlownessDecidesWhatAPrepareOrAScopedWaitEmits) {
    {
        LifecycleFixture fixture;
        const auto prepare = fixture.make(Operation::prepare);
        fixture.clock->advance(1200ms);
        prepare->finish();
        EXPECT_TRUE(fixture.emitted(*prepare).empty());
    }
    {
        LifecycleFixture fixture;
        const auto prepare = fixture.make(Operation::prepare);
        prepare->enter(Phase::prepareEngine);
        fixture.clock->advance(6s);  // the timer reports at 5 s
        prepare->finish();
        const auto snapshots = fixture.emitted(*prepare);
        ASSERT_EQ(snapshots.size(), 2u);
        EXPECT_EQ(snapshots[0].outcome, Outcome::slow);
        EXPECT_EQ(snapshots[0].elapsedMilliseconds, 5000);
        EXPECT_TRUE(snapshots[0].wasSlow);
        EXPECT_EQ(snapshots[1].outcome, Outcome::success);
        EXPECT_EQ(snapshots[1].elapsedMilliseconds, 6000);
        EXPECT_TRUE(snapshots[1].wasSlow);
        EXPECT_EQ(snapshots[1].phaseDurationsMilliseconds,
                  (std::map<Phase, std::int64_t>{{Phase::queueWait, 0}, {Phase::prepareEngine, 6000}}));
    }
    {
        LifecycleFixture fixture;
        const auto quick = fixture.make(Operation::start, Diagnostics::Scope::sharedSubscriptionQueue);
        fixture.clock->advance(4900ms);
        quick->finish();
        EXPECT_TRUE(fixture.emitted(*quick).empty());
        const auto waiting = fixture.make(Operation::start, Diagnostics::Scope::sharedSubscriptionQueue);
        fixture.clock->advance(5s);
        waiting->finish();
        const auto snapshots = fixture.emitted(*waiting);
        ASSERT_EQ(snapshots.size(), 2u);
        EXPECT_EQ(snapshots[0].props().at("scope"), "shared_subscription_queue");
        EXPECT_EQ(snapshots[0].outcome, Outcome::slow);
        EXPECT_TRUE(fixture.breadcrumbs.empty());  // scoped objects leave none
        EXPECT_EQ(waiting->crashAttemptToken(), 0u);
    }
}

TEST(AudioEngineLifecycleDiagnosticsTest, PhasesAttemptsErrorsAndTheEndOfTheOperation) {
    LifecycleFixture fixture;
    const auto start = fixture.make(Operation::start);
    start->enter(Phase::routeResolution);
    fixture.clock->advance(10ms);
    start->enter(Phase::routeResolution);  // the current phase again: no new entry
    start->beginAttempt("usb_thing", "aggregate-bluetooth", true);
    start->enter(Phase::setDevice);
    fixture.clock->advance(20ms);
    start->noteError(std::make_exception_ptr(std::runtime_error("first")));
    start->noteError(std::make_exception_ptr(CancellationError()));
    start->enter(Phase::routeResolution);  // back to an earlier phase adds to its total
    fixture.clock->advance(5ms);
    start->enter(Phase::routeResolution);  // only advances the latest time seen
    fixture.clock->set(1);  // a clock that steps back cannot make durations negative
    start->finish(std::make_exception_ptr(std::runtime_error("late")));
    start->beginAttempt("selected", "usb", false);  // after finish: nothing
    start->finish();
    const auto snapshots = fixture.emitted(*start);
    ASSERT_EQ(snapshots.size(), 1u);
    const auto& snapshot = snapshots[0];
    EXPECT_EQ(snapshot.outcome, Outcome::failure);
    EXPECT_EQ(snapshot.attemptCount, 1);
    EXPECT_EQ(snapshot.routeSource, "unknown");
    EXPECT_EQ(snapshot.transport, "aggregate-bluetooth");
    EXPECT_TRUE(snapshot.prepared);
    EXPECT_EQ(snapshot.lastErrorType, "CancellationError");  // the second noted error, not the finish
    EXPECT_EQ(snapshot.lastErrorPhase, Phase::setDevice);
    EXPECT_EQ(snapshot.phaseDurationsMilliseconds,
              (std::map<Phase, std::int64_t>{{Phase::queueWait, 0}, {Phase::routeResolution, 15}, {Phase::setDevice, 20}}));
    EXPECT_EQ(snapshot.elapsedMilliseconds, 35);
    const std::string line = snapshot.localLogLine();
    EXPECT_LT(line.find("attempt_count="), line.find("attempt_id="));
    EXPECT_LT(line.find(" phase="), line.find(" phase_ms="));
    EXPECT_NE(line.find(" last_error_phase=set_device "), std::string::npos) << line;

    // Breadcrumbs: phase, attempt, phase, phase, finish, all of this attempt.
    std::vector<CrashAudioContext::Kind> kinds;
    for (const auto& record : fixture.breadcrumbs) {
        kinds.push_back(record.kind);
        EXPECT_EQ(record.attempt, start->crashAttemptToken());
    }
    using Kind = CrashAudioContext::Kind;
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::phase, Kind::attempt, Kind::phase, Kind::phase, Kind::finish}));
    EXPECT_EQ(fixture.breadcrumbs[1].transport, CrashAudioContext::Transport::aggregateBluetooth);
    EXPECT_EQ(fixture.breadcrumbs.back().outcome, CrashAudioContext::Outcome::failure);
    EXPECT_NE(start->crashAttemptToken(), 0u);

    // A cancelled start, and a transport outside the list.
    const auto cancelled = fixture.make(Operation::recovery);
    cancelled->beginAttempt("built_in", "thunderbolt", false);
    cancelled->finish(std::make_exception_ptr(CancellationError()));
    const auto more = fixture.emitted(*cancelled);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1].outcome, Outcome::cancelled);
    EXPECT_EQ(more[1].transport, "unknown");
    EXPECT_EQ(more[1].routeSource, "built_in");
    EXPECT_EQ(more[1].lastErrorType, "CancellationError");
}

TEST(AudioEngineLifecycleDiagnosticsTest, AnUnfinishedOperationReportsSlownessOnceAndDroppingItCancelsTheTimer) {
    LifecycleFixture fixture;
    auto stop = fixture.make(Operation::stop);
    fixture.clock->advance(5s);
    fixture.clock->advance(5s);
    EXPECT_EQ(fixture.emitted(*stop).size(), 1u);
    const auto dropped = fixture.make(Operation::start);
    EXPECT_EQ(fixture.clock->runningTimers().size(), 1u);
    stop.reset();
    std::weak_ptr<Diagnostics> weak = dropped;
    const_cast<std::shared_ptr<Diagnostics>&>(dropped).reset();
    EXPECT_TRUE(fixture.clock->runningTimers().empty());
    fixture.clock->advance(10s);  // nothing fires
}

}  // namespace
}  // namespace tolvane
