#pragma once
// App-wide notification names, the in-process notification centre and the
// cross-process (distributed) notification layer.
//
// Every name is "tolvane." followed by an event name in lower camel case.
// `NotificationCenter::defaultCenter()` delivers to observers in this process,
// synchronously on the posting thread. `DistributedNotificationCenter` hands
// names to other processes through its backend; the default backend delivers
// nowhere (no other process observes on Linux) and tests install their own.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane {

namespace AppNotifications {

inline constexpr std::string_view tolvaneShareStopQueued = "tolvane.shareStopQueued";
inline constexpr std::string_view tolvaneOpenOnboarding = "tolvane.openOnboarding";
inline constexpr std::string_view tolvaneOpenSettings = "tolvane.openSettings";
inline constexpr std::string_view tolvaneHotkeyTriggerDidChange = "tolvane.hotkeyTriggerDidChange";
inline constexpr std::string_view tolvanePushToTalkHotkeyTriggerDidChange = "tolvane.pushToTalkHotkeyTriggerDidChange";
inline constexpr std::string_view tolvaneMeetingHotkeyTriggerDidChange = "tolvane.meetingHotkeyTriggerDidChange";
inline constexpr std::string_view tolvaneFileTranscriptionHotkeyTriggerDidChange =
    "tolvane.fileTranscriptionHotkeyTriggerDidChange";
inline constexpr std::string_view tolvaneYouTubeTranscriptionHotkeyTriggerDidChange =
    "tolvane.youtubeTranscriptionHotkeyTriggerDidChange";
inline constexpr std::string_view tolvaneDictationAIPolishHotkeyTriggerDidChange =
    "tolvane.dictationAIPolishHotkeyTriggerDidChange";
inline constexpr std::string_view tolvaneAppearanceModeDidChange = "tolvane.appearanceModeDidChange";
inline constexpr std::string_view tolvaneMenuBarOnlyModeDidChange = "tolvane.menuBarOnlyModeDidChange";
inline constexpr std::string_view tolvaneMenuBarIconVisibilityDidChange = "tolvane.menuBarIconVisibilityDidChange";
inline constexpr std::string_view tolvaneShowIdlePillDidChange = "tolvane.showIdlePillDidChange";
inline constexpr std::string_view tolvaneDictationOverlayPlacementDidChange =
    "tolvane.dictationOverlayPlacementDidChange";
inline constexpr std::string_view tolvaneShowDiscoverDidChange = "tolvane.showDiscoverDidChange";
inline constexpr std::string_view tolvaneShowMeetingRecordingPillDidChange = "tolvane.showMeetingRecordingPillDidChange";
inline constexpr std::string_view tolvaneInstantDictationDidChange = "tolvane.instantDictationDidChange";
inline constexpr std::string_view tolvaneMicrophoneSelectionDidChange = "tolvane.microphoneSelectionDidChange";
inline constexpr std::string_view tolvaneMeetingAudioRetentionDidChange = "tolvane.meetingAudioRetentionDidChange";
inline constexpr std::string_view tolvaneAIFormatterWarning = "tolvane.aiFormatterWarning";
inline constexpr std::string_view tolvaneAIFormatterDidStart = "tolvane.aiFormatterDidStart";
inline constexpr std::string_view tolvaneAIFormatterDidFinish = "tolvane.aiFormatterDidFinish";
inline constexpr std::string_view tolvaneCalendarSettingsDidChange = "tolvane.calendarSettingsDidChange";
inline constexpr std::string_view tolvaneMeetingAutoStopDidChange = "tolvane.meetingAutoStopDidChange";
inline constexpr std::string_view tolvaneDictationPreviewTextSizeDidChange = "tolvane.dictationPreviewTextSizeDidChange";
inline constexpr std::string_view tolvaneDictationCaptureDidStop = "tolvane.dictationCaptureDidStop";
inline constexpr std::string_view tolvaneDictationHistoryDidChange = "tolvane.dictationHistoryDidChange";

// The 27 names in declaration order.
inline constexpr std::array<std::string_view, 27> allNames = {
    tolvaneShareStopQueued,
    tolvaneOpenOnboarding,
    tolvaneOpenSettings,
    tolvaneHotkeyTriggerDidChange,
    tolvanePushToTalkHotkeyTriggerDidChange,
    tolvaneMeetingHotkeyTriggerDidChange,
    tolvaneFileTranscriptionHotkeyTriggerDidChange,
    tolvaneYouTubeTranscriptionHotkeyTriggerDidChange,
    tolvaneDictationAIPolishHotkeyTriggerDidChange,
    tolvaneAppearanceModeDidChange,
    tolvaneMenuBarOnlyModeDidChange,
    tolvaneMenuBarIconVisibilityDidChange,
    tolvaneShowIdlePillDidChange,
    tolvaneDictationOverlayPlacementDidChange,
    tolvaneShowDiscoverDidChange,
    tolvaneShowMeetingRecordingPillDidChange,
    tolvaneInstantDictationDidChange,
    tolvaneMicrophoneSelectionDidChange,
    tolvaneMeetingAudioRetentionDidChange,
    tolvaneAIFormatterWarning,
    tolvaneAIFormatterDidStart,
    tolvaneAIFormatterDidFinish,
    tolvaneCalendarSettingsDidChange,
    tolvaneMeetingAutoStopDidChange,
    tolvaneDictationPreviewTextSizeDidChange,
    tolvaneDictationCaptureDidStop,
    tolvaneDictationHistoryDidChange,
};

// User-info keys.
inline constexpr std::string_view sourceKey = "source";
inline constexpr std::string_view messageKey = "message";

}  // namespace AppNotifications

namespace DictationCaptureNotificationKey {
inline constexpr std::string_view sessionID = "sessionID";
}  // namespace DictationCaptureNotificationKey

using NotificationUserInfoValue = std::variant<std::string, std::int64_t>;
using NotificationUserInfo = std::map<std::string, NotificationUserInfoValue, std::less<>>;

struct Notification {
    std::string name;
    // The posting object, compared by identity; null for none.
    const void* object = nullptr;
    NotificationUserInfo userInfo;
};

// Keeps an observer registered; removing it (or destroying this) unregisters it.
class NotificationObservation {
public:
    NotificationObservation() = default;
    NotificationObservation(NotificationObservation&&) noexcept = default;
    NotificationObservation& operator=(NotificationObservation&& other) noexcept;
    NotificationObservation(const NotificationObservation&) = delete;
    NotificationObservation& operator=(const NotificationObservation&) = delete;
    ~NotificationObservation();

    void remove();

private:
    friend class NotificationCenter;
    std::function<void()> remove_;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The centre of this process.
    static NotificationCenter& defaultCenter();

    // Observes `name`; with an `object`, only notifications from that object.
    [[nodiscard]] NotificationObservation addObserver(std::string_view name, Handler handler,
                                                      const void* object = nullptr);
    // Calls every matching observer on this thread, outside the centre's lock.
    void post(const Notification& notification);
    void post(std::string_view name, const void* object = nullptr, NotificationUserInfo userInfo = {});

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Delivers notification names to other processes.
class DistributedNotifying {
public:
    virtual ~DistributedNotifying() = default;
    virtual void postNotification(std::string_view name, bool deliverImmediately) = 0;
};

// The backend that reaches no other process.
class NoOpDistributedNotifier final : public DistributedNotifying {
public:
    void postNotification(std::string_view, bool) override {}
};

namespace DistributedNotificationCenter {
// Posts through the installed backend.
void post(std::string_view name, bool deliverImmediately = true);
// Installs a backend (null restores the no-op one); returns the previous one.
std::shared_ptr<DistributedNotifying> setBackend(std::shared_ptr<DistributedNotifying> backend);
}  // namespace DistributedNotificationCenter

}  // namespace tolvane
