#pragma once
// The desktop's notification centre as the core sees it: whether the user
// lets this program show notifications, and the request for that permission.
//
// Linux has no notification centre the command line may use: the process's
// centre is the one installed last, else one that has nothing to offer
// (status `notDetermined`, every request fails with NotificationError).
// Tests install a `ScriptedNotificationCenter`.
//
// Implementations are safe to call from any thread.

#include "base/Error.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

enum class NotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

struct NotificationAuthorizationOptions {
    bool alert = false;
    bool sound = false;
    bool badge = false;
    bool operator==(const NotificationAuthorizationOptions&) const = default;
};

// The host has no notification centre. Description: "Notifications are not
// available on this system."
class NotificationError final : public tolvane::Error {
public:
    [[nodiscard]] std::string description() const override { return "Notifications are not available on this system."; }
    [[nodiscard]] std::string typeName() const override { return "NotificationError"; }
    [[nodiscard]] std::string caseName() const override { return "unavailable"; }
};

class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;
    [[nodiscard]] virtual NotificationAuthorizationStatus authorizationStatus() = 0;
    // Asks the user; true when allowed. Throws tolvane::Error when the
    // request itself fails.
    virtual bool requestAuthorization(NotificationAuthorizationOptions options) = 0;
};

// For tests: answers the scripted status and request outcome, and records
// every call.
class ScriptedNotificationCenter final : public NotificationCenter {
public:
    void setAuthorizationStatus(NotificationAuthorizationStatus status);
    // What requests answer: granted or not, or the error the thrower throws.
    void setRequestAnswer(bool granted);
    void setRequestError(std::function<void()> thrower);

    [[nodiscard]] int statusReads() const;
    [[nodiscard]] std::vector<NotificationAuthorizationOptions> requests() const;

    [[nodiscard]] NotificationAuthorizationStatus authorizationStatus() override;
    bool requestAuthorization(NotificationAuthorizationOptions options) override;

private:
    mutable std::mutex mutex_;
    NotificationAuthorizationStatus status_ = NotificationAuthorizationStatus::notDetermined;
    bool grants_ = false;
    std::function<void()> error_;
    int statusReads_ = 0;
    std::vector<NotificationAuthorizationOptions> requests_;
};

// The process's centre: the one installed last, else the unavailable one.
[[nodiscard]] std::shared_ptr<NotificationCenter> currentNotificationCenter();
// Installs a centre (none restores the unavailable one).
void installNotificationCenter(std::shared_ptr<NotificationCenter> center);

}  // namespace platform
