#include "core/transcription/SpeakerAttributionProjection.hpp"

#include <mutex>

namespace tolvane {

namespace {

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<const SpeakerAttributionProjectionResolving> resolver;
};

ResolverSlot& resolverSlot() {
    static ResolverSlot slot;
    return slot;
}

}  // namespace

void installSpeakerAttributionProjectionResolver(std::shared_ptr<const SpeakerAttributionProjectionResolving> resolver) {
    auto& slot = resolverSlot();
    const std::lock_guard lock(slot.mutex);
    slot.resolver = std::move(resolver);
}

std::shared_ptr<const SpeakerAttributionProjectionResolving> installedSpeakerAttributionProjectionResolver() {
    auto& slot = resolverSlot();
    const std::lock_guard lock(slot.mutex);
    return slot.resolver;
}

SpeakerAttributionProjection resolveSpeakerAttributionProjection(const Transcription& transcription,
                                                                 DatabaseQueue& dbQueue) {
    // The call runs outside the slot's lock: a resolver may take its time.
    if (const auto resolver = installedSpeakerAttributionProjectionResolver()) {
        return resolver->resolve(transcription, dbQueue);
    }
    return SpeakerAttributionProjection::uncorrected(transcription);
}

}  // namespace tolvane
