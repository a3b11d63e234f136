#include "core/capture/MutableMicrophoneTapHandler.hpp"

#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/capture/MeetingInputDeviceAttempt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvane {
namespace {

using Kind = MutableMicrophoneTapHandler::SignalKind;

struct TapBufferCase {
    std::string name;
    platform::AudioFormat format;
    std::uint32_t frames;
    std::function<void(platform::PcmBuffer&)> fill;
    bool channelZeroOnly;
    Kind kind;
    bool forwardedDuringStartupWithNonZeroRule;
};

platform::AudioFormat tapTestFormat(platform::AudioCommonFormat common, double rate, std::uint32_t channels) {
    return platform::AudioFormat{common, rate, channels, false};
}

TEST(MutableMicrophoneTapHandlerTest, ClassifiesCountsAndForwardsEachKindOfBuffer) {
    using platform::AudioCommonFormat;
    const std::vector<TapBufferCase> cases = {
        {"empty", tapTestFormat(AudioCommonFormat::pcmFormatFloat32, 48'000, 1), 0, nullptr, false, Kind::empty, false},
        {"infinite rate", tapTestFormat(AudioCommonFormat::pcmFormatFloat32, std::numeric_limits<double>::infinity(), 1), 16,
         [](auto& buffer) { buffer.floatChannelData(0)[3] = 0.5F; }, false, Kind::invalid, false},
        {"one NaN among signal", tapTestFormat(AudioCommonFormat::pcmFormatFloat32, 48'000, 1), 16,
         [](auto& buffer) {
             for (int i = 0; i < 16; ++i) buffer.floatChannelData(0)[i] = 0.25F;
             buffer.floatChannelData(0)[9] = std::numeric_limits<float>::quiet_NaN();
         },
         false, Kind::invalid, false},
        {"int16 is not inspected", tapTestFormat(AudioCommonFormat::pcmFormatInt16, 48'000, 1), 16, nullptr, false, Kind::uninspected,
         true},
        {"voice processing: channel 0 silent", tapTestFormat(AudioCommonFormat::pcmFormatFloat32, 48'000, 2), 16,
         [](auto& buffer) { buffer.floatChannelData(1)[2] = 0.5F; }, true, Kind::silent, false},
        {"all channels: channel 1 counts", tapTestFormat(AudioCommonFormat::pcmFormatFloat32, 48'000, 2), 16,
         [](auto& buffer) { buffer.floatChannelData(1)[2] = 0.5F; }, false, Kind::nonzero, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto buffer = *platform::PcmBuffer::make(testCase.format, 16);
        buffer.setFrameLength(testCase.frames);
        if (testCase.fill) testCase.fill(buffer);
        EXPECT_EQ(MutableMicrophoneTapHandler::classifySignal(buffer, testCase.channelZeroOnly), testCase.kind);

        int forwarded = 0;
        std::uint64_t now = 10;
        MutableMicrophoneTapHandler handler(
            true, testCase.channelZeroOnly, [&] { return now; }, [] { return std::uint64_t{7}; },
            [&](const platform::PcmBuffer&, const platform::AudioTime&) { ++forwarded; });
        handler.invoke(buffer, {});  // not monitoring: passed through untouched
        EXPECT_EQ(forwarded, 1);
        handler.beginStartupMonitoring();
        handler.invoke(buffer, {});
        EXPECT_EQ(forwarded == 2, testCase.forwardedDuringStartupWithNonZeroRule);
        EXPECT_EQ(handler.receivedUsableBuffer(), testCase.forwardedDuringStartupWithNonZeroRule);
        const auto counts = handler.signalSnapshot();
        EXPECT_EQ(counts.callbacks, 1u);
        EXPECT_EQ(counts.invalidBuffers, testCase.kind == Kind::empty || testCase.kind == Kind::invalid ? 1u : 0u);
        EXPECT_EQ(counts.emptyBuffers, testCase.kind == Kind::empty ? 1u : 0u);
        EXPECT_EQ(counts.uninspectedBuffers, testCase.kind == Kind::uninspected ? 1u : 0u);
        if (testCase.forwardedDuringStartupWithNonZeroRule) {
            EXPECT_EQ(handler.latestUsableBufferConfigurationGeneration(), 7u);
        }
        // After the start, silence is forwarded too.
        handler.endStartupTracking();
        const int beforeRunning = forwarded;
        handler.invoke(buffer, {});
        EXPECT_EQ(forwarded - beforeRunning, testCase.kind == Kind::empty || testCase.kind == Kind::invalid ? 0 : 1);
    }
    MutableMicrophoneTapHandler::SignalSnapshot snapshot;
    snapshot.lastSampleRate = 48'000;
    snapshot.lastFrameCount = 4096;
    EXPECT_EQ(snapshot.logFields(),
              "callbacks=0 empty_buffers=0 invalid_buffers=0 silent_buffers=0 nonzero_buffers=0 uninspected_buffers=0 "
              "forwarded_buffers=0 last_frames=4096 last_channels=0 last_sample_rate=48000.0");
}

TEST(MutableMicrophoneTapHandlerTest, SilenceIsReportedOnceAndItsEndOnce) {
    std::uint64_t now = 0;
    MutableMicrophoneTapHandler handler(false, false, [&] { return now; }, [] { return std::uint64_t{0}; }, nullptr);
    auto silent = *platform::PcmBuffer::make(tapTestFormat(platform::AudioCommonFormat::pcmFormatFloat32, 48'000, 1), 8);
    silent.setFrameLength(8);
    auto loud = silent;
    loud.floatChannelData(0)[0] = 0.5F;
    handler.beginStartupMonitoring();
    handler.endStartupTracking();
    for (int i = 0; i <= 4; ++i) {
        now = std::uint64_t(i) * 500'000'000;
        handler.invoke(silent, {});
    }
    EXPECT_EQ(handler.takeSignalDiagnosticEvent(), "sustained_silence");
    EXPECT_EQ(handler.takeSignalDiagnosticEvent(), std::nullopt);
    handler.invoke(loud, {});
    EXPECT_EQ(handler.takeSignalDiagnosticEvent(), "signal_resumed");
    EXPECT_EQ(handler.takeSignalDiagnosticEvent(), std::nullopt);
}

TEST(MeetingInputDeviceAttemptTest, ListsSelectedDefaultAndBuiltInOnce) {
    using Attempt = MeetingInputDeviceAttempt;
    auto lookup = [](const std::string& uid) -> std::optional<platform::AudioDeviceID> {
        if (uid == "usb") return 5;
        if (uid == "builtin") return 1;
        return std::nullopt;
    };
    auto build = [&](std::optional<std::string> selected, std::optional<platform::AudioDeviceID> defaultDevice,
                     std::optional<platform::AudioDeviceID> builtIn) {
        return meetingInputDeviceAttempts(selected, lookup, [=] { return defaultDevice; }, [=] { return builtIn; });
    };
    EXPECT_EQ(build(std::nullopt, 5, 1), (std::vector<Attempt>{Attempt::implicitSystemDefault(5), Attempt(Attempt::BuiltIn{}, 1)}));
    EXPECT_EQ(build("builtin", 5, 1),
              (std::vector<Attempt>{Attempt(Attempt::Selected{"builtin"}, 1), Attempt::implicitSystemDefault(5)}));
    EXPECT_EQ(build("usb", 5, 1), (std::vector<Attempt>{Attempt(Attempt::Selected{"usb"}, 5), Attempt::implicitSystemDefault(5),
                                                        Attempt(Attempt::BuiltIn{}, 1)}));
    EXPECT_EQ(build("gone", std::nullopt, 1),
              (std::vector<Attempt>{Attempt::implicitSystemDefault(std::nullopt), Attempt(Attempt::BuiltIn{}, 1)}));
    EXPECT_EQ(build(std::nullopt, 1, 1), std::vector<Attempt>{Attempt::implicitSystemDefault(1)});
    EXPECT_NE(Attempt::implicitSystemDefault(std::nullopt), Attempt::implicitSystemDefault(1));
    EXPECT_EQ(Attempt::implicitSystemDefault(std::nullopt).logValue(), "system_default");
    EXPECT_FALSE(Attempt::implicitSystemDefault(3).explicitDeviceID());
    EXPECT_EQ(Attempt::implicitSystemDefault(3).deviceID(), 3u);
}

// ---------------------------------------------------------------- scoped extract

std::string scopedLogLines(int count, const std::string& stamp, std::size_t width = 0) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = stamp + " event=" + std::to_string(i);
        if (width > line.size()) line.append(width - line.size(), 'x');
        text += line + "\n";
    }
    return text;
}

TEST(AudioCaptureDiagnosticsScopedLogTest, ExtractsTheNewestWholeLinesWithinTheBudgets) {
    using AudioCaptureDiagnostics::DiagnosticLogScope;
    const Date now = *Date::fromISO8601("2025-03-10T12:00:00.000Z");
    const std::string recentStamp = "2025-03-10T11:00:00.000Z";
    const std::string oldStamp = "2025-03-01T00:00:00.000Z";
    const std::string cutoffStamp = "2025-03-03T12:00:00.000Z";
    const std::string justBefore = "2025-03-03T11:59:59.999Z";
    struct Case {
        std::string name;
        std::string log;
        DiagnosticLogScope scope;
        std::function<void(const std::string&)> check;
    };
    const std::vector<Case> cases = {
        {"empty", "", DiagnosticLogScope::recent, [](const auto& out) { EXPECT_EQ(out, ""); }},
        {"a single line feed", "\n", DiagnosticLogScope::recent, [](const auto& out) { EXPECT_EQ(out, "\n"); }},
        {"all older than seven days: the last 500", scopedLogLines(800, oldStamp), DiagnosticLogScope::recent,
         [&](const auto& out) {
             EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 500);
             EXPECT_TRUE(out.starts_with(oldStamp + " event=300\n"));
             EXPECT_TRUE(out.ends_with(" event=799\n"));
         }},
        {"cutoff inclusive", justBefore + " a\n" + cutoffStamp + " b\nundated line\n", DiagnosticLogScope::recent,
         [&](const auto& out) { EXPECT_EQ(out, cutoffStamp + " b\nundated line\n"); }},
        {"second-precision stamp", "2025-03-03T11:59:59Z old\n2025-03-03T12:00:00Z kept\n", DiagnosticLogScope::recent,
         [](const auto& out) { EXPECT_EQ(out, "2025-03-03T12:00:00Z kept\n"); }},
        {"CR LF", recentStamp + " a\r\n" + recentStamp + " b\r\n", DiagnosticLogScope::recent,
         [&](const auto& out) { EXPECT_EQ(out, recentStamp + " a\n" + recentStamp + " b\n"); }},
        {"full scope: 6,000,000 bytes within 5,000,000", scopedLogLines(6'000, recentStamp, 999), DiagnosticLogScope::full,
         [](const auto& out) {
             EXPECT_LE(out.size(), AudioCaptureDiagnostics::diagnosticLogMaxBytes);
             EXPECT_EQ(out.size(), 5'000'000u);
             EXPECT_TRUE(out.ends_with(std::string(10, 'x') + "\n"));
             EXPECT_NE(out.find(" event=5999"), std::string::npos);
             EXPECT_EQ(out.find(" event=999x"), std::string::npos);  // the oldest thousand are out
         }},
        {"30,000 recent lines: the last 20,000", scopedLogLines(30'000, recentStamp), DiagnosticLogScope::recent,
         [](const auto& out) {
             EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20'000);
             EXPECT_NE(out.find(" event=10000\n"), std::string::npos);
             EXPECT_EQ(out.find(" event=9999\n"), std::string::npos);
         }},
        {"an oversized line is left out, its neighbours kept",
         recentStamp + " before\n" + std::string(2'000'001, 'y') + "\n" + recentStamp + " after\n", DiagnosticLogScope::recent,
         [&](const auto& out) { EXPECT_EQ(out, recentStamp + " before\n" + recentStamp + " after\n"); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.check(AudioCaptureDiagnostics::scopedLogForUpload(testCase.log, testCase.scope, now));
    }
}

}  // namespace
}  // namespace tolvane
