#pragma once
// Whether the desktop application opens by itself when the user signs in.
// The state lives only in the system's login-item service, reached through
// `LoginItemService`; this reads it as a status with a sentence for the
// settings screen, switches it, and turns the system's refusals into errors.
// Launch at login applies only to a program inside an application bundle
// (a path ending in ".app"); on Linux the program never is, so the real
// outcome is `unsupported`.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

enum class LaunchAtLoginStatus { enabled, disabled, requiresApproval, unsupported };
[[nodiscard]] bool isEnabled(LaunchAtLoginStatus status);
[[nodiscard]] std::string_view detailText(LaunchAtLoginStatus status);

class LaunchAtLoginError final : public Error {
public:
    enum class Case { operationFailed, unsupportedEnvironment, requiresApproval, invalidSignature, deniedByUser,
                      serviceUnavailable };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({
            {operationFailed, "operationFailed"},
            {unsupportedEnvironment, "unsupportedEnvironment"},
            {requiresApproval, "requiresApproval"},
            {invalidSignature, "invalidSignature"},
            {deniedByUser, "deniedByUser"},
            {serviceUnavailable, "serviceUnavailable"},
        });
    }

    explicit LaunchAtLoginError(Case errorCase, std::string text = {}) : case_(errorCase), text_(std::move(text)) {}
    static LaunchAtLoginError operationFailed(std::string text) { return LaunchAtLoginError(Case::operationFailed, std::move(text)); }

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "LaunchAtLoginError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::string text_;
};

// The system's login-item record.
class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    // A refusal of the system: its numeric code and its own description.
    struct Failure : std::exception {
        Failure(long code, std::string description) : code(code), text(std::move(description)) {}
        long code;
        std::string text;
        [[nodiscard]] const char* what() const noexcept override { return text.c_str(); }
    };

    // Codes of the system's refusals.
    static constexpr long invalidSignatureCode = 3;
    static constexpr long jobNotFoundCode = 6;
    static constexpr long serviceUnavailableCode = 7;
    static constexpr long launchDeniedByUserCode = 11;
    static constexpr long alreadyRegisteredCode = 12;

    virtual ~LoginItemService() = default;
    [[nodiscard]] virtual Status status() = 0;
    // Throw `Failure`.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

class LaunchAtLoginControlling {
public:
    virtual ~LaunchAtLoginControlling() = default;
    [[nodiscard]] virtual LaunchAtLoginStatus currentStatus() = 0;
    // The status after the change; throws `LaunchAtLoginError`.
    virtual LaunchAtLoginStatus setEnabled(bool enabled) = 0;
};

class LaunchAtLoginService final : public LaunchAtLoginControlling {
public:
    using ServiceProvider = std::function<std::shared_ptr<LoginItemService>()>;

    LaunchAtLoginService(std::filesystem::path bundle, ServiceProvider serviceProvider)
        : bundle_(std::move(bundle)), serviceProvider_(std::move(serviceProvider)) {}

    // For the running program, with no login-item service behind it.
    [[nodiscard]] static LaunchAtLoginService forCurrentProcess();

    [[nodiscard]] LaunchAtLoginStatus currentStatus() override;
    LaunchAtLoginStatus setEnabled(bool enabled) override;

private:
    [[nodiscard]] bool isApplicationBundle() const;

    std::filesystem::path bundle_;
    ServiceProvider serviceProvider_;
};

}  // namespace tolvane
