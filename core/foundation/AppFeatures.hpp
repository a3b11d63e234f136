#pragma once
// Which features this build offers. The switches are fixed when the program
// is built; a switched-off feature is still part of the system, the switch
// only decides whether it is offered or started. The launch arguments of the
// experimental features open them only in builds whose switch is on.

#include "platform/preferences/PreferencesDomain.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::AppFeatures {

inline constexpr bool askWorkspaceEnabled = false;
inline constexpr bool shareLinksEnabled = false;
inline constexpr bool voiceControlEnabled = false;
inline constexpr bool voiceProfilesEnabled = false;
inline constexpr bool meetingRecordingEnabled = true;
inline constexpr bool calendarEnabled = true;
inline constexpr bool meetingAutoStopEnabled = true;
inline constexpr bool meetingCaptureReliabilityEnabled = true;
inline constexpr bool meetingSourceHealthUIEnabled = false;
inline constexpr bool meetingActivityDetectionEnabled = false;
inline constexpr bool transformsEnabled = true;
inline constexpr bool cohereEngineEnabled = true;
inline constexpr bool meetingVadLiveChunkingEnabled = true;
inline constexpr bool liveDictationStreamingEnabled = true;
inline constexpr bool aiFormatterProfilesEnabled = false;
inline constexpr bool inProcessLocalLLMEnabled = false;

inline constexpr std::string_view askWorkspaceDeveloperLaunchArgument = "--enable-ask-workspace";
inline constexpr std::string_view shareLinksDeveloperLaunchArgument = "--enable-share-links";
inline constexpr std::string_view voiceProfilesDeveloperLaunchArgument = "--enable-voice-profiles";
inline constexpr std::string_view inProcessLocalLLMDeveloperLaunchArgument = "--enable-local-ai";
inline constexpr std::string_view inProcessLocalLLMDeveloperDefaultsKey = "TolvaneEnableInProcessLocalLLM";
inline constexpr std::string_view voiceControlScreenTextDefaultsKey = "voiceControl.screenText.v1";

using Arguments = std::vector<std::string>;

[[nodiscard]] bool isAskWorkspaceAvailable(const Arguments& arguments);
[[nodiscard]] bool isShareLinksAvailable(const Arguments& arguments);
[[nodiscard]] bool isVoiceControlAvailable(const Arguments& arguments);
[[nodiscard]] bool isVoiceProfilesAvailable(const Arguments& arguments);

// True when the Boolean key "TolvaneEnableInProcessLocalLLM" is true, or else
// when one argument equals "--enable-local-ai" exactly.
[[nodiscard]] bool inProcessLocalLLMDeveloperOverrideEnabled(const platform::PreferencesDomain& defaults,
                                                             const Arguments& arguments);
[[nodiscard]] bool isInProcessLocalLLMProductVisible(const platform::PreferencesDomain& defaults,
                                                     const Arguments& arguments);
[[nodiscard]] bool isInProcessLocalLLMVisible(const platform::PreferencesDomain& defaults, const Arguments& arguments,
                                              bool runtimeAvailable);
[[nodiscard]] bool shouldShowInProcessLocalLLMUnavailableExplanation(const platform::PreferencesDomain& defaults,
                                                                     const Arguments& arguments,
                                                                     bool runtimeAvailable);

}  // namespace tolvane::AppFeatures
