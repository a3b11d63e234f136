#pragma once
// A scripted diarization service for tests of its callers: it answers with a
// configured result or error, records every call's constraint and never
// touches a model. One call at a time.

#include "core/transcription/DiarizationServiceProtocol.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane {

class MockDiarizationService final : public DiarizationServiceProtocol {
public:
    // The result to return; clears the error.
    void configure(TolvaneDiarizationResult result);
    // The error to throw; clears the result.
    void configure(std::exception_ptr error);
    void configurePrepareModels(std::exception_ptr error);
    void configureReady(bool ready);
    void configureCachedModels(bool cachedModels);
    void configureExplicitConstraint(std::optional<SpeakerDiarizationConstraint> constraint);

    // Records the call, then throws the configured error or returns the
    // configured result (the empty result when none is configured).
    TolvaneDiarizationResult diarize(const std::filesystem::path& audioURL,
                                     const std::optional<SpeakerDiarizationConstraint>& speakerConstraint,
                                     std::stop_token stop) override;
    using DiarizationServiceProtocol::diarize;
    // Records the call, throws the configured error or becomes ready and
    // cached; never reports progress.
    void prepareModels(const ProgressCallback& onProgress, std::stop_token stop) override;
    using DiarizationServiceProtocol::prepareModels;
    [[nodiscard]] bool isReady() override;
    [[nodiscard]] bool hasCachedModels() override;
    [[nodiscard]] std::optional<SpeakerDiarizationConstraint> explicitSpeakerConstraint() override;

    [[nodiscard]] bool diarizeCalled() const;
    [[nodiscard]] std::vector<std::optional<SpeakerDiarizationConstraint>> receivedSpeakerConstraints() const;
    [[nodiscard]] bool prepareModelsCalled() const;

private:
    mutable std::mutex mutex_;
    std::optional<TolvaneDiarizationResult> diarizeResult_;
    std::exception_ptr diarizeError_;
    bool diarizeCalled_ = false;
    std::vector<std::optional<SpeakerDiarizationConstraint>> receivedSpeakerConstraints_;
    bool prepareModelsCalled_ = false;
    std::exception_ptr prepareModelsError_;
    bool ready_ = false;
    bool cachedModels_ = false;
    std::optional<SpeakerDiarizationConstraint> explicitConstraint_;
};

}  // namespace tolvane
