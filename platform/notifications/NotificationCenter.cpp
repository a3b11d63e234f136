#include "platform/notifications/NotificationCenter.hpp"

namespace platform {

namespace {

// No notification centre on this host: nothing decided, every request fails.
class UnavailableNotificationCenter final : public NotificationCenter {
public:
    [[nodiscard]] NotificationAuthorizationStatus authorizationStatus() override {
        return NotificationAuthorizationStatus::notDetermined;
    }
    bool requestAuthorization(NotificationAuthorizationOptions) override { throw NotificationError(); }
};

struct NotificationCenterRegistry {
    std::mutex mutex;
    std::shared_ptr<NotificationCenter> center;
};

NotificationCenterRegistry& notificationCenterRegistry() {
    static NotificationCenterRegistry registry;
    return registry;
}

}  // namespace

void ScriptedNotificationCenter::setAuthorizationStatus(NotificationAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void ScriptedNotificationCenter::setRequestAnswer(bool granted) {
    std::lock_guard lock(mutex_);
    grants_ = granted;
    error_ = nullptr;
}

void ScriptedNotificationCenter::setRequestError(std::function<void()> thrower) {
    std::lock_guard lock(mutex_);
    error_ = std::move(thrower);
}

int ScriptedNotificationCenter::statusReads() const {
    std::lock_guard lock(mutex_);
    return statusReads_;
}

std::vector<NotificationAuthorizationOptions> ScriptedNotificationCenter::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

NotificationAuthorizationStatus ScriptedNotificationCenter::authorizationStatus() {
    std::lock_guard lock(mutex_);
    ++statusReads_;
    return status_;
}

bool ScriptedNotificationCenter::requestAuthorization(NotificationAuthorizationOptions options) {
    std::function<void()> thrower;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(options);
        thrower = error_;
        if (!thrower) {
            status_ = grants_ ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied;
            return grants_;
        }
    }
    thrower();
    return false;
}

std::shared_ptr<NotificationCenter> currentNotificationCenter() {
    auto& registry = notificationCenterRegistry();
    std::lock_guard lock(registry.mutex);
    if (!registry.center) registry.center = std::make_shared<UnavailableNotificationCenter>();
    return registry.center;
}

void installNotificationCenter(std::shared_ptr<NotificationCenter> center) {
    auto& registry = notificationCenterRegistry();
    std::lock_guard lock(registry.mutex);
    registry.center = std::move(center);
}

}  // namespace platform
