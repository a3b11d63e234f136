#include "core/telemetry/LaunchAtLogin.hpp"

#include <unistd.h>

#include <array>

namespace tolvane {

bool isEnabled(LaunchAtLoginStatus status) {
    return status == LaunchAtLoginStatus::enabled || status == LaunchAtLoginStatus::requiresApproval;
}

std::string_view detailText(LaunchAtLoginStatus status) {
    switch (status) {
        case LaunchAtLoginStatus::enabled: return "Tolvane will open automatically when you sign in.";
        case LaunchAtLoginStatus::disabled: return "";
        case LaunchAtLoginStatus::requiresApproval:
            return "Finish enabling this in System Settings > General > Login Items.";
        case LaunchAtLoginStatus::unsupported: return "Launch at login is only available from the signed app bundle.";
    }
    return {};
}

std::string LaunchAtLoginError::description() const {
    switch (case_) {
        case Case::operationFailed: return text_;
        case Case::unsupportedEnvironment: return "Launch at login is unavailable in this build.";
        case Case::requiresApproval: return "macOS requires approval in System Settings > General > Login Items.";
        case Case::invalidSignature: return "Launch at login requires a properly signed Tolvane app.";
        case Case::deniedByUser:
            return "macOS blocked launch at login. Enable Tolvane in System Settings > General > Login Items.";
        case Case::serviceUnavailable: return "Launch at login is temporarily unavailable. Try again in a moment.";
    }
    return {};
}

namespace {

LaunchAtLoginStatus statusOf(LoginItemService& service) {
    switch (service.status()) {
        case LoginItemService::Status::notRegistered: return LaunchAtLoginStatus::disabled;
        case LoginItemService::Status::enabled: return LaunchAtLoginStatus::enabled;
        case LoginItemService::Status::requiresApproval: return LaunchAtLoginStatus::requiresApproval;
        case LoginItemService::Status::notFound: return LaunchAtLoginStatus::unsupported;
    }
    return LaunchAtLoginStatus::unsupported;
}

[[noreturn]] void throwMapped(const LoginItemService::Failure& failure) {
    using Case = LaunchAtLoginError::Case;
    switch (failure.code) {
        case LoginItemService::invalidSignatureCode: throw LaunchAtLoginError(Case::invalidSignature);
        case LoginItemService::serviceUnavailableCode: throw LaunchAtLoginError(Case::serviceUnavailable);
        case LoginItemService::launchDeniedByUserCode: throw LaunchAtLoginError(Case::deniedByUser);
        default: throw LaunchAtLoginError::operationFailed(failure.text);
    }
}

}  // namespace

LaunchAtLoginService LaunchAtLoginService::forCurrentProcess() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return LaunchAtLoginService(executable.parent_path(), [] { return std::shared_ptr<LoginItemService>(); });
}

bool LaunchAtLoginService::isApplicationBundle() const { return bundle_.extension() == ".app"; }

LaunchAtLoginStatus LaunchAtLoginService::currentStatus() {
    if (!isApplicationBundle()) return LaunchAtLoginStatus::unsupported;
    const auto service = serviceProvider_();
    if (!service) return LaunchAtLoginStatus::unsupported;
    return statusOf(*service);
}

LaunchAtLoginStatus LaunchAtLoginService::setEnabled(bool enabled) {
    if (!isApplicationBundle()) throw LaunchAtLoginError(LaunchAtLoginError::Case::unsupportedEnvironment);
    const auto service = serviceProvider_();
    if (!service) throw LaunchAtLoginError(LaunchAtLoginError::Case::unsupportedEnvironment);
    const LaunchAtLoginStatus current = statusOf(*service);
    if (enabled) {
        if (isEnabled(current)) return current;
        try {
            service->registerItem();
        } catch (const LoginItemService::Failure& failure) {
            if (failure.code == LoginItemService::alreadyRegisteredCode) return statusOf(*service);
            throwMapped(failure);
        }
        const LaunchAtLoginStatus after = statusOf(*service);
        if (after == LaunchAtLoginStatus::requiresApproval) {
            throw LaunchAtLoginError(LaunchAtLoginError::Case::requiresApproval);
        }
        return after;
    }
    if (current == LaunchAtLoginStatus::disabled) return current;
    try {
        service->unregisterItem();
    } catch (const LoginItemService::Failure& failure) {
        if (failure.code == LoginItemService::jobNotFoundCode) return statusOf(*service);
        throwMapped(failure);
    }
    return statusOf(*service);
}

}  // namespace tolvane
