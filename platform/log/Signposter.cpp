#include "platform/log/Signposter.hpp"

namespace platform {

SignpostID Signposter::makeSignpostID() const {
    // One counter for the process, so ids never repeat across signposters.
    static std::atomic<std::uint64_t> lastSignpostID{0};
    return SignpostID{lastSignpostID.fetch_add(1, std::memory_order_relaxed) + 1};
}

Signposter::IntervalState Signposter::beginInterval(std::string_view name, SignpostID id) const {
    if (isEnabled()) logger_.debug("signpost_begin", {{"name", name}, {"id", id.rawValue}});
    return IntervalState(id);
}

void Signposter::endInterval(std::string_view name, const IntervalState& state) const {
    if (!isEnabled()) return;
    const bool alreadyEnded = state.ended_->exchange(true);
    if (alreadyEnded) {
        logger_.debug("signpost_end", {{"name", name}, {"id", state.id_.rawValue}, {"message", intervalAlreadyEnded}});
    } else {
        logger_.debug("signpost_end", {{"name", name}, {"id", state.id_.rawValue}});
    }
}

}  // namespace platform
