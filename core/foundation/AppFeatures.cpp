#include "core/foundation/AppFeatures.hpp"

#include <algorithm>

namespace tolvane::AppFeatures {

namespace {
bool hasArgument(const Arguments& arguments, std::string_view argument) {
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return a == argument; });
}
}  // namespace

bool isAskWorkspaceAvailable(const Arguments& arguments) {
    return askWorkspaceEnabled && hasArgument(arguments, askWorkspaceDeveloperLaunchArgument);
}

bool isShareLinksAvailable(const Arguments& arguments) {
    return shareLinksEnabled && hasArgument(arguments, shareLinksDeveloperLaunchArgument);
}

bool isVoiceControlAvailable(const Arguments&) { return voiceControlEnabled; }

bool isVoiceProfilesAvailable(const Arguments& arguments) {
    return voiceProfilesEnabled && hasArgument(arguments, voiceProfilesDeveloperLaunchArgument);
}

bool inProcessLocalLLMDeveloperOverrideEnabled(const platform::PreferencesDomain& defaults, const Arguments& arguments) {
    if (defaults.boolValue(inProcessLocalLLMDeveloperDefaultsKey).value_or(false)) return true;
    return hasArgument(arguments, inProcessLocalLLMDeveloperLaunchArgument);
}

bool isInProcessLocalLLMProductVisible(const platform::PreferencesDomain& defaults, const Arguments& arguments) {
    return inProcessLocalLLMEnabled || inProcessLocalLLMDeveloperOverrideEnabled(defaults, arguments);
}

bool isInProcessLocalLLMVisible(const platform::PreferencesDomain& defaults, const Arguments& arguments,
                                bool runtimeAvailable) {
    if (!runtimeAvailable) return false;
    return isInProcessLocalLLMProductVisible(defaults, arguments);
}

bool shouldShowInProcessLocalLLMUnavailableExplanation(const platform::PreferencesDomain& defaults,
                                                        const Arguments& arguments, bool runtimeAvailable) {
    if (runtimeAvailable) return false;
    return isInProcessLocalLLMProductVisible(defaults, arguments);
}

}  // namespace tolvane::AppFeatures
