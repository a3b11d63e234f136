#include "whisper/quorvexcore/EarlyStopActor.hpp"

namespace quorvexcore {

void EarlyStopActor::set(bool value, const tolvane::UUID& id) {
    const std::scoped_lock lock(mutex_);
    shouldStop_[id] = value;
}

bool EarlyStopActor::get(const tolvane::UUID& id) const {
    const std::scoped_lock lock(mutex_);
    const auto found = shouldStop_.find(id);
    return found != shouldStop_.end() && found->second;
}

std::optional<bool> EarlyStopActor::remove(const tolvane::UUID& id) {
    const std::scoped_lock lock(mutex_);
    const auto found = shouldStop_.find(id);
    if (found == shouldStop_.end()) return std::nullopt;
    const bool value = found->second;
    shouldStop_.erase(found);
    return value;
}

}  // namespace quorvexcore
