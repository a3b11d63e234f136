#pragma once
// Runs the automatic prompts of a saved recording after it was transcribed,
// stores their results, then asks for the knowledge card and the refresh of
// the meeting's artifact folder.
//
// The prompts are the live, visible, auto-run result prompts that the label
// resolver lets auto-run on this transcription (its source type and meeting
// labels). A prompt that already has a stored result for the transcription is
// reported `alreadyCompleted` and not run again. Each prompt runs on the rich
// transcript of the effective transcription (the user's corrections applied)
// with the system text the assembler builds, and its result is stored with
// the provider, model, settings, output-language, correction-revision and
// transcript-hash snapshots.
//
// Per-prompt failures are outcomes: a transcript without text, and every
// language-model failure (with no provider configured, `notConfigured`
// before anything is sent). A failed card or artifact refresh is a warning.
// Cancellation, and failures of the step as a whole (database errors), are
// thrown.

#include "base/UUID.hpp"
#include "core/prompts/MeetingAIOutputLanguagePolicy.hpp"
#include "core/prompts/PromptLabelApplicabilityResolver.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

class LLMServiceProtocol;
class PromptLabelPolicyRepository;
class PromptRepository;
class PromptResultRepositoryProtocol;
class TranscriptionMeetingLabelRepositoryProtocol;
struct Transcription;

struct SavedAudioAutoPromptCompletionProgress {
    std::int64_t completedCount = 0;
    std::int64_t totalCount = 0;
    // The prompt about to run.
    std::string promptName;
    bool operator==(const SavedAudioAutoPromptCompletionProgress&) const = default;
};

struct SavedAudioAutoPromptCompletionResult {
    struct Generated {
        UUID promptResultID;
        bool operator==(const Generated&) const = default;
    };
    struct AlreadyCompleted {
        UUID promptResultID;
        bool operator==(const AlreadyCompleted&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    using Status = std::variant<Generated, AlreadyCompleted, Failed>;

    struct PromptOutcome {
        std::optional<UUID> promptId;
        std::string promptName;
        Status status;
        bool operator==(const PromptOutcome&) const = default;
    };

    struct Warning {
        enum class Kind { knowledgeCardFailed, artifactRefreshFailed };
        Kind kind = Kind::knowledgeCardFailed;
        std::string message;
        bool operator==(const Warning&) const = default;
    };

    std::vector<PromptOutcome> outcomes;
    std::vector<Warning> warnings;

    // Whether some outcome failed (warnings do not count).
    [[nodiscard]] bool hasFailures() const;
    bool operator==(const SavedAudioAutoPromptCompletionResult&) const = default;
};

using SavedAudioAutoPromptCompletionProgressHandler = std::function<void(const SavedAudioAutoPromptCompletionProgress&)>;

class SavedAudioAutoPromptCompletionServicing {
public:
    virtual ~SavedAudioAutoPromptCompletionServicing() = default;
    [[nodiscard]] virtual SavedAudioAutoPromptCompletionResult completeAutoPrompts(
        const Transcription& transcription, const SavedAudioAutoPromptCompletionProgressHandler& onProgress,
        std::stop_token stop) = 0;
    [[nodiscard]] SavedAudioAutoPromptCompletionResult completeAutoPrompts(const Transcription& transcription,
                                                                           std::stop_token stop) {
        return completeAutoPrompts(transcription, {}, stop);
    }
};

// Rewrites a saved meeting's artifact folder after its results changed.
class MeetingArtifactRefreshing {
public:
    virtual ~MeetingArtifactRefreshing() = default;
    virtual void refreshArtifacts(const Transcription& transcription) = 0;
};

// Makes (or keeps) the knowledge card of a saved transcription.
class KnowledgeCardGenerating {
public:
    virtual ~KnowledgeCardGenerating() = default;
    virtual void generateCard(const Transcription& transcription, std::stop_token stop) = 0;
};

using PromptApplicabilityResolving = std::function<PromptLabelApplicabilityResolution(
    const Prompt&, TranscriptionSourceType, const std::set<UUID>&, const std::vector<PromptLabelPolicy>&)>;

class SavedAudioAutoPromptCompletionService final : public SavedAudioAutoPromptCompletionServicing {
public:
    static constexpr std::string_view emptyTranscriptMessage = "Transcription has no text to run a prompt against.";

    struct Dependencies {
        std::shared_ptr<PromptRepository> promptRepo;
        std::shared_ptr<PromptResultRepositoryProtocol> promptResultRepo;
        std::shared_ptr<LLMServiceProtocol> llmService;
        std::shared_ptr<PromptLabelPolicyRepository> promptLabelPolicyRepository;
        std::shared_ptr<TranscriptionMeetingLabelRepositoryProtocol> transcriptionLabelRepository;
        // Absent: PromptLabelApplicabilityResolver::resolve.
        PromptApplicabilityResolving promptApplicabilityResolver;
        // Absent: the stored transcription, uncorrected.
        std::shared_ptr<SpeakerAttributionReading> speakerAttributionReader;
        // Absent: no artifact refresh.
        std::shared_ptr<MeetingArtifactRefreshing> meetingArtifactStore;
        // Absent: no knowledge card.
        std::shared_ptr<KnowledgeCardGenerating> cardGenerator;
        // Asked each time the policy is needed.
        std::function<MeetingAIOutputLanguagePolicy()> outputLanguagePolicyProvider;
    };

    explicit SavedAudioAutoPromptCompletionService(Dependencies dependencies);

    using SavedAudioAutoPromptCompletionServicing::completeAutoPrompts;
    [[nodiscard]] SavedAudioAutoPromptCompletionResult completeAutoPrompts(
        const Transcription& transcription, const SavedAudioAutoPromptCompletionProgressHandler& onProgress,
        std::stop_token stop) override;

private:
    Dependencies deps_;
};

}  // namespace tolvane
