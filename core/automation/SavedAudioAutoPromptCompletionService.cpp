#include "core/automation/SavedAudioAutoPromptCompletionService.hpp"

#include "core/automation/PromptResultFreshness.hpp"
#include "core/llm/LLMError.hpp"
#include "core/llm/LLMServiceProtocol.hpp"
#include "core/prompts/PromptLabelPolicyRepository.hpp"
#include "core/prompts/PromptRepository.hpp"
#include "core/prompts/PromptResultRepository.hpp"
#include "core/prompts/PromptSystemPromptAssembler.hpp"
#include "core/transcription/TranscriptAIContextFormatter.hpp"
#include "core/transcription/TranscriptionMeetingLabelRepository.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <map>

namespace tolvane {
namespace {

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

}  // namespace

bool SavedAudioAutoPromptCompletionResult::hasFailures() const {
    return std::any_of(outcomes.begin(), outcomes.end(),
                       [](const PromptOutcome& outcome) { return std::holds_alternative<Failed>(outcome.status); });
}

SavedAudioAutoPromptCompletionService::SavedAudioAutoPromptCompletionService(Dependencies dependencies)
    : deps_(std::move(dependencies)) {
    if (!deps_.promptApplicabilityResolver) deps_.promptApplicabilityResolver = &PromptLabelApplicabilityResolver::resolve;
    if (!deps_.outputLanguagePolicyProvider) {
        deps_.outputLanguagePolicyProvider = [] { return MeetingAIOutputLanguagePolicy::defaultPolicy(); };
    }
}

SavedAudioAutoPromptCompletionResult SavedAudioAutoPromptCompletionService::completeAutoPrompts(
    const Transcription& transcription, const SavedAudioAutoPromptCompletionProgressHandler& onProgress,
    std::stop_token stop) {
    using Result = SavedAudioAutoPromptCompletionResult;
    throwIfCancelled(stop);

    const auto labelIDs = deps_.transcriptionLabelRepository->labelIDs(transcription.id);
    std::vector<Prompt> prompts;
    for (auto& prompt : deps_.promptRepo->fetchAutoRunPrompts()) {
        const auto policies = deps_.promptLabelPolicyRepository->fetchPolicies(prompt.id);
        if (deps_.promptApplicabilityResolver(prompt, transcription.sourceType, labelIDs, policies).isAutoRun) {
            prompts.push_back(std::move(prompt));
        }
    }

    // The newest stored result of each prompt (results come newest first).
    std::map<UUID, UUID> storedResults;
    for (const auto& stored : deps_.promptResultRepo->fetchAll(transcription.id)) {
        if (stored.promptId) storedResults.emplace(*stored.promptId, stored.id);
    }

    const auto projection = deps_.speakerAttributionReader
                                ? deps_.speakerAttributionReader->resolve(transcription)
                                : SpeakerAttributionProjection::uncorrected(transcription);
    const Transcription effective = projection.effectiveTranscription();
    const auto transcript = TranscriptAIContextFormatter::format(effective, TranscriptAIContextMode::richTranscript);
    const bool hasText = !platform::trimmed(transcript).empty();
    const auto transcriptHash = PromptResultFreshness::sourceTranscriptHash(effective);

    Result result;
    bool generatedAny = false;
    const auto total = static_cast<std::int64_t>(prompts.size());
    for (std::size_t index = 0; index < prompts.size(); ++index) {
        throwIfCancelled(stop);
        const auto& prompt = prompts[index];
        if (onProgress) onProgress({static_cast<std::int64_t>(index), total, prompt.name});
        Result::PromptOutcome outcome{prompt.id, prompt.name, Result::Failed{}};
        if (const auto stored = storedResults.find(prompt.id); stored != storedResults.end()) {
            outcome.status = Result::AlreadyCompleted{stored->second};
        } else if (!hasText) {
            outcome.status = Result::Failed{std::string(emptyTranscriptMessage)};
        } else {
            const auto policy = deps_.outputLanguagePolicyProvider();
            PromptSystemPromptAssembler::Request request;
            request.promptContent = prompt.content;
            request.includeMeetingNotes = prompt.includeMeetingNotes;
            request.userNotes = effective.userNotes;
            request.transcript = transcript;
            request.outputLanguagePolicy = policy;
            const auto assembly = PromptSystemPromptAssembler::assembleDetailed(request);
            try {
                const auto answer = deps_.llmService->generatePromptResultDetailed(
                    LLMPromptResultRequest{transcript, assembly.systemPrompt, prompt.inferenceSettings,
                                           prompt.modelOverride},
                    stop);
                PromptResult stored;
                stored.transcriptionId = transcription.id;
                stored.promptId = prompt.id;
                stored.promptVersionId = prompt.activeVersionId;
                stored.promptName = prompt.name;
                stored.promptContent = prompt.content;
                stored.content = answer.output;
                stored.userNotesSnapshot = assembly.effectiveUserNotes;
                stored.includeMeetingNotesSnapshot = prompt.includeMeetingNotes;
                stored.inferenceSettingsSnapshot = answer.effectiveSettings;
                stored.providerSnapshot = answer.provider;
                stored.modelSnapshot = answer.model;
                stored.outputLanguagePolicySnapshot = policy.configurationValue();
                stored.sourceCorrectionRevision = projection.correctionRevision();
                stored.sourceTranscriptHash = transcriptHash;
                stored.createdAt = Date();
                stored.updatedAt = stored.createdAt;
                deps_.promptResultRepo->save(stored);
                outcome.status = Result::Generated{stored.id};
                generatedAny = true;
            } catch (const LLMError& error) {
                outcome.status = Result::Failed{error.description()};
            }
        }
        result.outcomes.push_back(std::move(outcome));
    }

    throwIfCancelled(stop);
    if (deps_.cardGenerator) {
        try {
            deps_.cardGenerator->generateCard(transcription, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const Error& error) {
            result.warnings.push_back({Result::Warning::Kind::knowledgeCardFailed, error.description()});
        }
    }
    if (deps_.meetingArtifactStore && generatedAny && transcription.sourceType == TranscriptionSourceType::meeting) {
        try {
            deps_.meetingArtifactStore->refreshArtifacts(transcription);
        } catch (const CancellationError&) {
            throw;
        } catch (const Error& error) {
            result.warnings.push_back({Result::Warning::Kind::artifactRefreshFailed, error.description()});
        }
    }
    return result;
}

}  // namespace tolvane
