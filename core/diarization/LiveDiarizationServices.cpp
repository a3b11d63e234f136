#include "core/diarization/LiveDiarizationServices.hpp"

#include "core/diarization/DiarizationService.hpp"

#include <mutex>

namespace tolvane {

namespace {

struct Installed {
    std::mutex mutex;
    DiarizationServiceMaker maker;
    DiarizationModelCacheClearer clearer;
};

Installed& installed() {
    static Installed value;
    return value;
}

DiarizationServiceMaker installedMaker() {
    std::lock_guard lock(installed().mutex);
    return installed().maker;
}

DiarizationModelCacheClearer installedClearer() {
    std::lock_guard lock(installed().mutex);
    return installed().clearer;
}

}  // namespace

void installAutomaticDiarizationServiceMaker(DiarizationServiceMaker maker) {
    std::lock_guard lock(installed().mutex);
    installed().maker = std::move(maker);
}

void installDiarizationModelCacheClearer(DiarizationModelCacheClearer clearer) {
    std::lock_guard lock(installed().mutex);
    installed().clearer = std::move(clearer);
}

DiarizationServiceFactory liveDiarizationServiceFactory() {
    return DiarizationServiceFactory{
        .makeService = [](const std::optional<SpeakerDiarizationConstraint>& constraint)
            -> std::shared_ptr<DiarizationServiceProtocol> {
            if (constraint) return std::make_shared<DiarizationService>(*constraint);
            if (const auto maker = installedMaker()) return maker();
            return std::make_shared<DiarizationService>(DiarizationService::highAccuracyConfig());
        },
    };
}

void clearDiarizationModelCaches(const std::optional<std::filesystem::path>& directory) {
    DiarizationService::clearModelCache(directory);
    if (const auto clearer = installedClearer()) {
        try {
            clearer(directory);
        } catch (const std::exception&) {
            // Clearing is best effort: what stays is downloaded again when needed.
        }
    }
}

}  // namespace tolvane
