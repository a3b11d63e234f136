// The meeting capture error texts, the microphone health monitor and the
// start report.

#include "core/capture/MeetingAudioError.hpp"
#include "core/capture/MeetingCaptureStartReport.hpp"
#include "core/capture/MeetingMicHealthMonitor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

TEST(MeetingAudioErrorTests, EveryCaseDescribesItself) {
    using Mode = MeetingMicProcessingMode;
    const std::string running = "Meeting capture failed while running: ";
    const std::vector<std::pair<MeetingAudioError, std::string>> cases = {
        {MeetingAudioError::microphoneProcessingUnavailable(Mode::vpioRequired,
                                                            "VPIO engagement deferred by active non-VPIO subscriber"),
         "Microphone processing unavailable (vpioRequired): VPIO engagement deferred by active non-VPIO subscriber"},
        {MeetingAudioError::microphoneProcessingUnavailable(Mode::vpioPreferred, "x"),
         "Microphone processing unavailable (vpioPreferred): x"},
        {MeetingAudioError::microphoneProcessingUnavailable(Mode::raw, ""), "Microphone processing unavailable (raw): "},
        {MeetingAudioError::audioEngineStartFailed("stop_during_subscribe"),
         "Audio engine failed to start: stop_during_subscribe"},
        {MeetingAudioError::systemAudioCaptureFailed("System audio capture failed: no capturable display available"),
         "System audio capture failed: System audio capture failed: no capturable display available"},
        {MeetingAudioError::storageFailed(""), "Failed to store meeting audio: "},
        {MeetingAudioError::mixFailed("disk full"), "Failed to combine meeting audio: disk full"},
        {MeetingAudioError::captureRuntimeFailure("microphone capture started but delivered no buffers within 2 seconds"),
         running + "microphone capture started but delivered no buffers within 2 seconds"},
        {MeetingAudioError::systemAudioStalled(MeetingSystemAudioStall::firstBufferTimeout(2)),
         running + "system audio stream delivered no buffers within 2.0s of start"},
        {MeetingAudioError::systemAudioStalled(MeetingSystemAudioStall::bufferGap(5)),
         running + "system audio stream stopped delivering buffers (gap 5.0s)"},
        {MeetingAudioError::systemAudioStalled(MeetingSystemAudioStall::bufferGap(2.25)),
         running + "system audio stream stopped delivering buffers (gap 2.2s)"},
        {MeetingAudioError::systemAudioStreamStopped("boom"), running + "system audio stream stopped unexpectedly: boom"},
        {MeetingAudioError::microphonePermissionDenied(),
         "Microphone permission denied. Enable it in System Settings > Privacy & Security > Microphone."},
        {MeetingAudioError::screenRecordingPermissionDenied(),
         "Screen Recording permission denied. Enable Tolvane in System Settings > Privacy & Security > Screen & System "
         "Audio Recording."},
        {MeetingAudioError::noMicrophoneAvailable(), "No microphone available."},
        {MeetingAudioError::unsupportedPlatform(), "Meeting recording requires macOS 14.2 or later."},
        {MeetingAudioError::alreadyRunning(), "Meeting recording is already running."},
        {MeetingAudioError::notRunning(), "Meeting recording is not running."},
        {MeetingAudioError::noAudioCaptured(), "No meeting audio was captured."},
        {MeetingAudioError::captureStartupTimedOut(),
         "The selected audio sources did not deliver audio in time. Check the audio input and try again."},
        {MeetingAudioError::microphoneCleanupPending(), "The microphone is still finishing an earlier operation."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        EXPECT_STREQ(error.what(), text.c_str());
        EXPECT_EQ(error.typeName(), "MeetingAudioError");
    }
    EXPECT_EQ(MeetingAudioError::systemAudioStalled(MeetingSystemAudioStall::bufferGap(5)).caseName(), "systemAudioStalled");
    EXPECT_EQ(MeetingAudioError::microphoneCleanupPending().bridgedCode(), 16);
    EXPECT_EQ(MeetingAudioError::storageFailed("a"), MeetingAudioError::storageFailed("a"));
    EXPECT_FALSE(MeetingAudioError::storageFailed("a") == MeetingAudioError::mixFailed("a"));
    EXPECT_FALSE(MeetingAudioError::systemAudioStalled(MeetingSystemAudioStall::bufferGap(5)) ==
                 MeetingAudioError::systemAudioStalled(MeetingSystemAudioStall::firstBufferTimeout(5)));
}

// --------------------------------------------------------------- health monitor

using Health = MeetingMicHealthMonitor::HealthEvent;
using Signature = MeetingMicHealthMonitor::StallSignature;

Date meetingHealthTime(double seconds) {
    return Date::fromMillisecondsSince1970(1'700'000'000'000 + static_cast<std::int64_t>(seconds * 1000.0));
}

struct MeetingHealthFeed {
    MeetingMicHealthMonitor monitor;
    std::vector<Health> system(double at, bool loud = true) {
        return monitor.ingest(std::nullopt, MeetingMicHealthMonitor::AudioSignal{loud}, meetingHealthTime(at));
    }
    // Non-silent system buffers every 0.5 s from `from` up to before `to`; all quiet.
    void systemRun(double from, double to) {
        for (double at = from; at < to - 1e-9; at += 0.5) EXPECT_TRUE(system(at).empty()) << at;
    }
    std::vector<Health> mic(double at, bool loud) {
        return monitor.ingest(MeetingMicHealthMonitor::AudioSignal{loud}, std::nullopt, meetingHealthTime(at));
    }
};

TEST(MeetingMicHealthMonitorTests, MissingMicrophoneIsSuspectedAfterThreeSecondsOfSystemAudio) {
    MeetingHealthFeed feed;
    for (double at = 0; at < 3.0; at += 0.1) EXPECT_TRUE(feed.system(at).empty()) << at;
    EXPECT_EQ(feed.system(3.0), std::vector<Health>{Health::stallSuspected(Signature::micMissing, 3000)});
    // Reported once; a silent microphone buffer never recovers.
    EXPECT_TRUE(feed.system(3.5).empty());
    EXPECT_TRUE(feed.mic(3.6, false).empty());
    EXPECT_EQ(feed.monitor.activeStallSignature(), Signature::micMissing);
    EXPECT_EQ(feed.mic(3.7, true), std::vector<Health>{Health::recovered()});
    EXPECT_TRUE(feed.system(3.8).empty());
}

TEST(MeetingMicHealthMonitorTests, SilentOrAbsentSystemAudioNeverSuspectsTheMicrophone) {
    MeetingHealthFeed feed;
    for (double at = 0; at < 10; at += 0.5) {
        EXPECT_TRUE(feed.system(at, false).empty());
        EXPECT_TRUE(feed.mic(at, false).empty());
    }
    MeetingHealthFeed micOnly;
    for (double at = 0; at < 10; at += 0.5) EXPECT_TRUE(micOnly.mic(at, false).empty());
}

TEST(MeetingMicHealthMonitorTests, SilenceAndGapsAreDatedNoEarlierThanSystemActivity) {
    // Silent microphone from 1 s, system active from 0 s: dated from 1 s.
    MeetingHealthFeed silent;
    silent.systemRun(0, 1.0);
    silent.mic(1.0, false);
    silent.systemRun(1.0, 2.5);
    silent.mic(2.5, false);
    EXPECT_EQ(silent.system(3.0), std::vector<Health>{Health::stallSuspected(Signature::micSilent, 2000)});

    // Silent microphone from 0 s, system active from 1 s: dated from 1 s.
    MeetingHealthFeed lateSystem;
    lateSystem.mic(0, false);
    lateSystem.systemRun(1.0, 3.5);
    lateSystem.mic(3.5, false);
    EXPECT_EQ(lateSystem.system(4.0), std::vector<Health>{Health::stallSuspected(Signature::micSilent, 3000)});

    // A microphone that stops at 2 s: the gap is noticed at the next system buffer.
    MeetingHealthFeed gap;
    gap.systemRun(0, 2.0);
    gap.mic(0.5, true);
    gap.mic(2.0, true);
    gap.systemRun(2.0, 3.0);
    EXPECT_EQ(gap.system(3.0), std::vector<Health>{Health::stallSuspected(Signature::micGap, 1000)});
}

TEST(MeetingMicHealthMonitorTests, SystemPausesRestartTheConfirmationOnlyWithoutAStall) {
    MeetingHealthFeed feed;
    feed.systemRun(0, 2.0);
    EXPECT_TRUE(feed.system(2.0, false).empty());  // silent: the period ends
    feed.systemRun(2.5, 4.5);                      // a new one from 2.5
    EXPECT_TRUE(feed.system(6.5).empty());         // a 2 s pause: restarts at 6.5
    feed.systemRun(7.0, 9.5);
    EXPECT_EQ(feed.system(9.5), std::vector<Health>{Health::stallSuspected(Signature::micMissing, 3000)});
    // During a stall, silence, pauses or a silent microphone change nothing.
    EXPECT_TRUE(feed.system(10.0, false).empty());
    EXPECT_TRUE(feed.mic(10.5, false).empty());
    EXPECT_TRUE(feed.system(20.0).empty());
    EXPECT_EQ(feed.monitor.activeStallSignature(), Signature::micMissing);
    // reset clears it without an event; the next one is reported afresh.
    feed.monitor.reset();
    EXPECT_FALSE(feed.monitor.activeStallSignature());
    feed.systemRun(21.0, 24.0);
    EXPECT_EQ(feed.system(24.0), std::vector<Health>{Health::stallSuspected(Signature::micMissing, 3000)});
}

TEST(MeetingMicHealthMonitorTests, ZeroMicGapRecoversThenStallsAgainInOneCall) {
    MeetingMicHealthMonitor::Config config;
    config.micGapSeconds = 0;
    MeetingHealthFeed feed{MeetingMicHealthMonitor(config)};
    feed.systemRun(0, 3.0);
    EXPECT_EQ(feed.system(3.0), std::vector<Health>{Health::stallSuspected(Signature::micMissing, 3000)});
    EXPECT_EQ(feed.mic(3.2, true),
              (std::vector<Health>{Health::recovered(), Health::stallSuspected(Signature::micGap, 0)}));
}

TEST(MeetingMicHealthMonitorTests, SignaturesAndEventsCompareAndConvert) {
    EXPECT_EQ(rawValue(Signature::micGap), "mic_gap");
    EXPECT_EQ(fromRaw<Signature>("mic_silent"), Signature::micSilent);
    EXPECT_FALSE(fromRaw<Signature>("mic_stalled"));
    EXPECT_EQ(telemetrySignature(Signature::micSilent), telemetry::MicStallSignature::micSilent);
    EXPECT_EQ(Health::recovered(), Health::recovered());
    EXPECT_FALSE(Health::stallSuspected(Signature::micGap, 1) == Health::stallSuspected(Signature::micGap, 2));
    EXPECT_EQ(MeetingMicHealthMonitor::Config{}.nonSilentLevelThreshold, 0.02F);
}

// --------------------------------------------------------------- start report

TEST(MeetingCaptureStartReportTests, DerivedStatesAndFallBack) {
    using Requested = MeetingMicProcessingMode;
    using Effective = MeetingMicProcessingEffectiveMode;
    using State = MeetingAudioCaptureSourceStartupState;
    const std::vector<std::pair<MeetingMicrophoneCaptureStartReport, bool>> fallBacks = {
        {{Requested::vpioPreferred, Effective::raw}, true},  {{Requested::vpioRequired, Effective::raw}, true},
        {{Requested::vpioPreferred, Effective::vpio}, false}, {{Requested::raw, Effective::raw}, false},
        {{Requested::raw, Effective::vpio}, false},
    };
    for (const auto& [report, expected] : fallBacks) EXPECT_EQ(report.fellBackToRaw(), expected);

    const auto systemOnly = MeetingAudioCaptureStartReport::make(MeetingAudioSourceMode::systemOnly, std::nullopt);
    EXPECT_FALSE(systemOnly.microphoneStarted);
    EXPECT_EQ(systemOnly.microphoneState, State::notSelected);
    EXPECT_EQ(systemOnly.systemState, State::ready);
    EXPECT_EQ(systemOnly.microphone, (MeetingMicrophoneCaptureStartReport{Requested::raw, Effective::raw}));

    const auto both = MeetingAudioCaptureStartReport::make(MeetingAudioSourceMode::microphoneAndSystem, std::nullopt);
    EXPECT_EQ(both.microphoneState, State::unavailable);
    EXPECT_EQ(both.systemState, State::ready);

    const MeetingMicrophoneCaptureStartReport vpio{Requested::vpioPreferred, Effective::vpio};
    const auto micOnly = MeetingAudioCaptureStartReport::make(MeetingAudioSourceMode::microphoneOnly, vpio);
    EXPECT_TRUE(micOnly.microphoneStarted);
    EXPECT_EQ(micOnly.microphoneState, State::ready);
    EXPECT_EQ(micOnly.systemState, State::notSelected);
    const auto given = MeetingAudioCaptureStartReport::make(MeetingAudioSourceMode::microphoneAndSystem, vpio,
                                                            State::starting, State::unavailable);
    EXPECT_EQ(given.microphoneState, State::starting);
    EXPECT_EQ(given.systemState, State::unavailable);
    EXPECT_EQ(MeetingAudioCaptureStartReport::bothReady(vpio),
              MeetingAudioCaptureStartReport::make(MeetingAudioSourceMode::microphoneAndSystem, vpio));

    EXPECT_EQ(fromRaw<Effective>("vpio"), Effective::vpio);
    EXPECT_EQ(fromRaw<Effective>("raw"), Effective::raw);
    EXPECT_FALSE(fromRaw<Effective>("VPIO"));
    EXPECT_EQ(caseName(Requested::vpioRequired), "vpioRequired");
}

}  // namespace
}  // namespace tolvane
