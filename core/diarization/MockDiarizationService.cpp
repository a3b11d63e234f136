#include "core/diarization/MockDiarizationService.hpp"

namespace tolvane {

void MockDiarizationService::configure(TolvaneDiarizationResult result) {
    std::lock_guard lock(mutex_);
    diarizeResult_ = std::move(result);
    diarizeError_ = nullptr;
}

void MockDiarizationService::configure(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    diarizeError_ = std::move(error);
    diarizeResult_.reset();
}

void MockDiarizationService::configurePrepareModels(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    prepareModelsError_ = std::move(error);
}

void MockDiarizationService::configureReady(bool ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
}

void MockDiarizationService::configureCachedModels(bool cachedModels) {
    std::lock_guard lock(mutex_);
    cachedModels_ = cachedModels;
}

void MockDiarizationService::configureExplicitConstraint(std::optional<SpeakerDiarizationConstraint> constraint) {
    std::lock_guard lock(mutex_);
    explicitConstraint_ = std::move(constraint);
}

TolvaneDiarizationResult MockDiarizationService::diarize(const std::filesystem::path&,
                                                         const std::optional<SpeakerDiarizationConstraint>& speakerConstraint,
                                                         std::stop_token) {
    std::lock_guard lock(mutex_);
    diarizeCalled_ = true;
    receivedSpeakerConstraints_.push_back(speakerConstraint);
    if (diarizeError_) std::rethrow_exception(diarizeError_);
    return diarizeResult_.value_or(TolvaneDiarizationResult{});
}

void MockDiarizationService::prepareModels(const ProgressCallback&, std::stop_token) {
    std::lock_guard lock(mutex_);
    prepareModelsCalled_ = true;
    if (prepareModelsError_) std::rethrow_exception(prepareModelsError_);
    ready_ = true;
    cachedModels_ = true;
}

bool MockDiarizationService::isReady() {
    std::lock_guard lock(mutex_);
    return ready_;
}

bool MockDiarizationService::hasCachedModels() {
    std::lock_guard lock(mutex_);
    return cachedModels_;
}

std::optional<SpeakerDiarizationConstraint> MockDiarizationService::explicitSpeakerConstraint() {
    std::lock_guard lock(mutex_);
    return explicitConstraint_;
}

bool MockDiarizationService::diarizeCalled() const {
    std::lock_guard lock(mutex_);
    return diarizeCalled_;
}

std::vector<std::optional<SpeakerDiarizationConstraint>> MockDiarizationService::receivedSpeakerConstraints() const {
    std::lock_guard lock(mutex_);
    return receivedSpeakerConstraints_;
}

bool MockDiarizationService::prepareModelsCalled() const {
    std::lock_guard lock(mutex_);
    return prepareModelsCalled_;
}

}  // namespace tolvane
