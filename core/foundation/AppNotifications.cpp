#include "core/foundation/AppNotifications.hpp"

#include <algorithm>
#include <utility>

namespace tolvane {

NotificationObservation& NotificationObservation::operator=(NotificationObservation&& other) noexcept {
    if (this != &other) {
        remove();
        remove_ = std::move(other.remove_);
        other.remove_ = nullptr;
    }
    return *this;
}

NotificationObservation::~NotificationObservation() { remove(); }

void NotificationObservation::remove() {
    if (auto action = std::exchange(remove_, nullptr)) action();
}

struct NotificationCenter::State {
    struct Entry {
        std::uint64_t id;
        std::string name;
        const void* object;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    std::uint64_t nextID = 1;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives until exit, observers may outlive statics
    return *center;
}

NotificationObservation NotificationCenter::addObserver(std::string_view name, Handler handler, const void* object) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextID++;
        state_->entries.push_back({id, std::string(name), object, std::make_shared<Handler>(std::move(handler))});
    }
    NotificationObservation observation;
    observation.remove_ = [weak = std::weak_ptr<State>(state_), id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            std::erase_if(state->entries, [id](const State::Entry& entry) { return entry.id == id; });
        }
    };
    return observation;
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& entry : state_->entries) {
            if (entry.name != notification.name) continue;
            if (entry.object != nullptr && entry.object != notification.object) continue;
            handlers.push_back(entry.handler);
        }
    }
    for (const auto& handler : handlers) (*handler)(notification);
}

void NotificationCenter::post(std::string_view name, const void* object, NotificationUserInfo userInfo) {
    post(Notification{std::string(name), object, std::move(userInfo)});
}

namespace DistributedNotificationCenter {

namespace {
struct Slot {
    std::mutex mutex;
    std::shared_ptr<DistributedNotifying> backend = std::make_shared<NoOpDistributedNotifier>();
};
Slot& slot() {
    static Slot* instance = new Slot();
    return *instance;
}
}  // namespace

void post(std::string_view name, bool deliverImmediately) {
    std::shared_ptr<DistributedNotifying> backend;
    {
        std::lock_guard lock(slot().mutex);
        backend = slot().backend;
    }
    backend->postNotification(name, deliverImmediately);
}

std::shared_ptr<DistributedNotifying> setBackend(std::shared_ptr<DistributedNotifying> backend) {
    if (!backend) backend = std::make_shared<NoOpDistributedNotifier>();
    std::lock_guard lock(slot().mutex);
    return std::exchange(slot().backend, std::move(backend));
}

}  // namespace DistributedNotificationCenter

}  // namespace tolvane
