// Notifications, permissions, module defaults and the onboarding progress parser.
#include "core/foundation/AppNotifications.hpp"
#include "core/foundation/ModuleDefaults.hpp"
#include "core/foundation/OnboardingProgressParser.hpp"
#include "core/foundation/PermissionService.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace tolvane {
namespace {

TEST(AppNotificationsTest, NamesAreUniqueAndPrefixed) {
    std::set<std::string_view> seen;
    for (auto name : AppNotifications::allNames) {
        EXPECT_TRUE(name.starts_with("tolvane.")) << name;
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    EXPECT_EQ(AppNotifications::tolvaneYouTubeTranscriptionHotkeyTriggerDidChange,
              "tolvane.youtubeTranscriptionHotkeyTriggerDidChange");
    EXPECT_EQ(DictationCaptureNotificationKey::sessionID, "sessionID");
}

TEST(AppNotificationsTest, ObserversReceiveMatchingPostsUntilRemoved) {
    NotificationCenter center;
    int service = 0;
    int other = 0;
    std::vector<std::int64_t> sessions;
    int any = 0;
    auto fromService = center.addObserver(
        AppNotifications::tolvaneDictationCaptureDidStop,
        [&](const Notification& n) {
            sessions.push_back(std::get<std::int64_t>(n.userInfo.at(std::string(DictationCaptureNotificationKey::sessionID))));
        },
        &service);
    auto everyone = center.addObserver(AppNotifications::tolvaneDictationCaptureDidStop, [&](const Notification&) { ++any; });

    center.post(AppNotifications::tolvaneDictationCaptureDidStop, &service,
                {{std::string(DictationCaptureNotificationKey::sessionID), std::int64_t{7}}});
    center.post(AppNotifications::tolvaneDictationCaptureDidStop, &other);
    center.post(AppNotifications::tolvaneDictationHistoryDidChange);
    EXPECT_EQ(sessions, std::vector<std::int64_t>{7});
    EXPECT_EQ(any, 2);

    everyone.remove();
    {
        auto scoped = std::move(fromService);
    }
    center.post(AppNotifications::tolvaneDictationCaptureDidStop, &service,
                {{std::string(DictationCaptureNotificationKey::sessionID), std::int64_t{8}}});
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(any, 2);
}

TEST(AppNotificationsTest, AnObserverMayRemoveItselfWhileHandling) {
    NotificationCenter center;
    int calls = 0;
    NotificationObservation observation;
    observation = center.addObserver("tolvane.x", [&](const Notification&) {
        ++calls;
        observation.remove();
    });
    center.post("tolvane.x");
    center.post("tolvane.x");
    EXPECT_EQ(calls, 1);
}

struct CountingNotifier final : DistributedNotifying {
    std::vector<std::pair<std::string, bool>> posted;
    void postNotification(std::string_view name, bool deliverImmediately) override {
        posted.emplace_back(std::string(name), deliverImmediately);
    }
};

TEST(AppNotificationsTest, DistributedPostsGoThroughTheInstalledBackend) {
    DistributedNotificationCenter::post(AppNotifications::tolvaneShareStopQueued);  // no-op backend
    auto counter = std::make_shared<CountingNotifier>();
    auto previous = DistributedNotificationCenter::setBackend(counter);
    DistributedNotificationCenter::post(AppNotifications::tolvaneShareStopQueued);
    DistributedNotificationCenter::setBackend(previous);
    DistributedNotificationCenter::post(AppNotifications::tolvaneShareStopQueued);
    ASSERT_EQ(counter->posted.size(), 1u);
    EXPECT_EQ(counter->posted[0], (std::pair<std::string, bool>{"tolvane.shareStopQueued", true}));
}

TEST(PermissionServiceTest, AuthorisationMapping) {
    EXPECT_EQ(permissionStatus(1), PermissionStatus::denied);  // restricted
    EXPECT_EQ(permissionStatus(2), PermissionStatus::denied);
    EXPECT_EQ(permissionStatus(3), PermissionStatus::granted);
    EXPECT_EQ(permissionStatus(0), PermissionStatus::notDetermined);
    EXPECT_EQ(permissionStatus(42), PermissionStatus::notDetermined);
}

TEST(PermissionServiceTest, MicrophoneFollowsTheCaptureDevices) {
    testing::TempState state;
    const auto devices = state.root() / "snd";
    std::filesystem::create_directories(devices);
    PermissionService service(devices);
    EXPECT_EQ(service.checkMicrophonePermission(), PermissionStatus::notDetermined);
    { std::ofstream(devices / "pcmC0D0p"); }  // playback only
    { std::ofstream(devices / "controlC0"); }
    EXPECT_EQ(service.checkMicrophonePermission(), PermissionStatus::notDetermined);
    { std::ofstream(devices / "pcmC1D0c"); }
    EXPECT_EQ(service.checkMicrophonePermission(), PermissionStatus::granted);
    EXPECT_TRUE(service.requestMicrophonePermission());
    EXPECT_TRUE(service.requestAccessibilityPermission(false));
    EXPECT_EQ(PermissionService(state.root() / "missing").checkMicrophonePermission(), PermissionStatus::notDetermined);
}

TEST(ModuleDefaultsTest, LoggerAndQueueIdentities) {
    EXPECT_EQ(moduleLoggerIdentity("SonarithCustomVocabularyRescorer")->category, "CustomVocabulary");
    EXPECT_EQ(moduleLoggerIdentity("RepositoryCustomVocabularyBoostingTermProvider")->category, "CustomVocabulary");
    EXPECT_EQ(moduleLoggerIdentity("CalendarService")->subsystem, "com.tolvane");
    const auto discover = moduleLoggerIdentity("DiscoverThoughtsService");
    EXPECT_EQ(discover->property, "log");
    EXPECT_EQ(discover->subsystem, "com.tolvane.app");
    EXPECT_EQ(discover->category, "DiscoverThoughts");
    EXPECT_FALSE(moduleLoggerIdentity("NoSuchType"));
    const auto logger = makeModuleLogger("TelemetryService");
    EXPECT_EQ(logger.subsystem(), "com.tolvane.core");
    EXPECT_EQ(logger.category(), "Telemetry");

    std::set<std::string_view> types;
    for (const auto& identity : moduleLoggerIdentities) EXPECT_TRUE(types.insert(identity.type).second) << identity.type;

    const auto samples = serialQueueIdentity("SystemAudioStream", "sampleQueue");
    EXPECT_EQ(samples->label, "com.tolvane.systemaudiostream.samples");
    EXPECT_EQ(samples->qualityOfService, QualityOfService::userInitiated);
    EXPECT_EQ(serialQueueIdentity("MicrophoneCapture", "lifecycleQueue")->qualityOfService,
              QualityOfService::unspecified);
}

TEST(ModuleDefaultsTest, SerialQueueRunsWorkInOrderOneAtATime) {
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    {
        SerialQueue queue(*serialQueueIdentity("AudioRecorder", "diagnosticsQueue"));
        EXPECT_EQ(queue.label(), "com.tolvane.audio-recorder.diagnostics");
        for (int i = 0; i < 50; ++i) {
            queue.async([&, i] {
                if (++running > 1) overlapped = true;
                order.push_back(i);
                --running;
            });
        }
        int observed = -1;
        queue.sync([&] { observed = static_cast<int>(order.size()); });
        EXPECT_EQ(observed, 50);
        EXPECT_THROW(queue.sync([] { throw std::runtime_error("inside"); }), std::runtime_error);
        queue.async([&] { order.push_back(50); });
    }  // destruction runs what was submitted
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(ModuleDefaultsTest, OwnedLockGuardsItsState) {
    struct Timers {
        std::optional<int> firstBufferSeenGeneration;
        int armedGeneration = -1;
    };
    OwnedLock<Timers> timers(Timers{});
    EXPECT_EQ(timers.value().armedGeneration, -1);
    EXPECT_FALSE(timers.value().firstBufferSeenGeneration);
    OwnedLock<int> counter(0);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) counter.withLock([](int& value) { ++value; });
        });
    }
    threads.clear();
    EXPECT_EQ(counter.value(), 4000);
}

TEST(OnboardingProgressParserTest, Fractions) {
    using OnboardingProgressParser::parseProgressFraction;
    struct Case {
        const char* line;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"Downloading model 42.5 %", 0.425}, {"100%", 1.0},          {"0%", 0.0},
        {"150%", std::nullopt},              {"1234%", std::nullopt}, {"10% then 90%", 0.1},
        {"no progress here", std::nullopt},  {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseProgressFraction(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace tolvane
