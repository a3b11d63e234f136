#pragma once
// Per-window early-stop flags of the text decoder, keyed by a fresh UUID per
// decoding window. Calls are serialised; any thread may call.

#include <map>
#include <mutex>
#include <optional>

#include "base/UUID.hpp"

namespace quorvexcore {

class EarlyStopActor {
public:
    EarlyStopActor() = default;
    EarlyStopActor(const EarlyStopActor&) = delete;
    EarlyStopActor& operator=(const EarlyStopActor&) = delete;

    // Stores or replaces the flag of `id`.
    void set(bool value, const tolvane::UUID& id);
    // The stored flag of `id`; false when it has none.
    [[nodiscard]] bool get(const tolvane::UUID& id) const;
    // Removes the entry of `id` and returns its flag; none when there was none.
    std::optional<bool> remove(const tolvane::UUID& id);

private:
    mutable std::mutex mutex_;
    std::map<tolvane::UUID, bool> shouldStop_;
};

}  // namespace quorvexcore
