#include "core/llm/LLMError.hpp"
#include "core/llm/LLMService.hpp"
#include "core/meetings/MeetingClassificationRepositoryError.hpp"
#include "core/prompts/PromptLabelPolicyRepository.hpp"
#include "core/prompts/PromptRepository.hpp"
#include "core/prompts/PromptResultRepository.hpp"
#include "core/automation/PromptMeetingPolicyRepository.hpp"
#include "core/automation/PromptResultFreshness.hpp"
#include "core/automation/SavedAudioAutoPromptCompletionService.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionMeetingLabelRepository.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace tolvane {
namespace {

using Result = SavedAudioAutoPromptCompletionResult;

std::vector<WordTimestamp> words(std::initializer_list<std::tuple<const char*, std::int64_t, std::int64_t>> list) {
    std::vector<WordTimestamp> result;
    for (const auto& [word, start, end] : list) result.push_back({word, start, end, 0.9});
    return result;
}

Transcription meetingTranscription() {
    Transcription t;
    t.fileName = "standup.m4a";
    t.sourceType = TranscriptionSourceType::meeting;
    t.status = Transcription::TranscriptionStatus::completed;
    t.rawTranscript = "Hello world. Next part";
    t.wordTimestamps = words({{"Hello", 0, 400}, {"world.", 500, 900}, {"Next", 3000, 3300}, {"part", 3400, 3800}});
    t.userNotes = "  Decide on the budget.  ";
    return t;
}

TEST(PromptResultFreshness, HashesCueTextsOrTheTrimmedTranscript) {
    auto t = meetingTranscription();
    EXPECT_EQ(PromptResultFreshness::sourceTranscriptHash(t),
              "ebd19ae7ed2b24e214c4407f1b51392380ab51259290449286dd17ad715353d1");  // "Hello world.\nNext part"
    // A corrected word changes the hash.
    (*t.wordTimestamps)[3].word = "port";
    EXPECT_EQ(PromptResultFreshness::sourceTranscriptHash(t),
              "a0dab20c7d614628cd54fe10b8acfc2c8617f5fce040087f67393554bc28a6f8");
    // Without words: the trimmed clean text, else the raw one.
    t.wordTimestamps.reset();
    t.cleanTranscript = " \n";
    t.rawTranscript = "  Plain text\n";
    const auto plain = "cf4166250b80a26cdb739c8f8a0f53e8ea260b1cc854f195d3b03cf2dbd008a4";
    EXPECT_EQ(PromptResultFreshness::sourceTranscriptHash(t), plain);
    t.cleanTranscript = "Plain text";
    t.rawTranscript = "other";
    EXPECT_EQ(PromptResultFreshness::sourceTranscriptHash(t), plain);
}

TEST(PromptMeetingPolicyRepository, RefusesAMismatchedScopeBeforeTouchingTheDatabase) {
    PromptMeetingPolicyRepository repo(nullptr);  // any database access would crash
    PromptMeetingPolicy policy;
    policy.meetingTypeId = UUID();
    for (const auto scope : {PromptMeetingPolicy::ScopeKind::all, PromptMeetingPolicy::ScopeKind::type}) {
        policy.scopeKind = scope;
        if (scope == PromptMeetingPolicy::ScopeKind::type) policy.meetingTypeId.reset();
        try {
            repo.save(policy);
            ADD_FAILURE() << rawValue(scope);
        } catch (const MeetingClassificationRepositoryError& error) {
            EXPECT_EQ(error.kind(), MeetingClassificationRepositoryError::Kind::invalidPolicyScope);
        }
    }
}

// Answers every prompt except one whose body asks to fail.
class ScriptedClient final : public LLMClientProtocol {
public:
    LLMStructuredOutputCapability structuredOutputCapability(const LLMExecutionContext&) override {
        return LLMStructuredOutputCapability::nativeJSONSchema;
    }
    ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages, const LLMExecutionContext&,
                                          const ChatCompletionOptions&, std::stop_token) override {
        std::lock_guard lock(mutex);
        requests.push_back(messages);
        if (messages.front().content.find("FAIL") != std::string::npos) throw LLMError::providerError("quota used up");
        return {"Answer " + std::to_string(requests.size()), std::nullopt, "stop", "gpt-test", std::nullopt, std::nullopt};
    }
    LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>&, const LLMExecutionContext&,
                                                const ChatCompletionOptions&) override {
        ADD_FAILURE() << "no streaming here";
        return {};
    }
    void testConnection(const LLMExecutionContext&, std::stop_token) override {}

    std::mutex mutex;
    std::vector<std::vector<ChatMessage>> requests;
};

// Corrects the fourth word to "port" at revision 3.
class CorrectedAttribution final : public SpeakerAttributionReading {
public:
    std::optional<SpeakerAttributionProjection> resolve(const UUID&) override { return std::nullopt; }
    SpeakerAttributionProjection resolve(const Transcription& transcription) override {
        auto projection = SpeakerAttributionProjection::uncorrected(transcription);
        projection.correctionsApplied = true;
        auto& attribution = projection.attribution;
        attribution.correctionRevision = 3;
        attribution.speakers = transcription.speakers.value_or(std::vector<SpeakerInfo>{});
        attribution.diarizationSegments = transcription.diarizationSegments.value_or(std::vector<DiarizationSegmentRecord>{});
        attribution.words = transcription.wordTimestamps.value_or(std::vector<WordTimestamp>{});
        if (attribution.words.size() > 3) attribution.words[3].word = "port";
        return projection;
    }
    SpeakerAttributionProjection resolveWithin(const Transcription& transcription, Database&) override {
        return resolve(transcription);
    }
};

class FailingCards final : public KnowledgeCardGenerating {
public:
    void generateCard(const Transcription&, std::stop_token) override {
        ++calls;
        throw LLMError::providerError("card model offline");
    }
    int calls = 0;
};

class CountingArtifacts final : public MeetingArtifactRefreshing {
public:
    void refreshArtifacts(const Transcription&) override { ++calls; }
    int calls = 0;
};

class AutoPromptCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<DatabaseManager>(state_.root() / "db.sqlite");
        queue_ = manager_->dbQueue();
        queue_->write([&](Database& db) {
            db.execute("UPDATE prompts SET isAutoRun = 0");
            db.execute(
                "INSERT INTO transcriptions (id, createdAt, fileName, status, updatedAt, sourceType) VALUES (?, ?, "
                "'standup.m4a', 'completed', ?, 'meeting')",
                {transcription_.id, Date(), Date()});
            db.execute("INSERT INTO meeting_labels (id, name, createdAt, updatedAt) VALUES (?, 'Sales', ?, ?)",
                       {salesLabel_, Date(), Date()});
        });
        prompts_ = std::make_shared<PromptRepository>(queue_);
        results_ = std::make_shared<PromptResultRepository>(queue_);
        labelPolicies_ = std::make_shared<PromptLabelPolicyRepository>(queue_);
        labels_ = std::make_shared<TranscriptionMeetingLabelRepository>(queue_);
    }

    Prompt addAutoRunPrompt(std::string name, std::string content, int sortOrder) {
        Prompt prompt;
        prompt.name = std::move(name);
        prompt.content = std::move(content);
        prompt.isAutoRun = true;
        prompt.sortOrder = 10'000 + sortOrder;
        return prompts_->save(prompt);
    }

    SavedAudioAutoPromptCompletionService service(std::optional<LLMExecutionContext> context =
                                                      LLMExecutionContext{LLMProviderConfig::openai("sk", "gpt-test"),
                                                                          std::nullopt}) {
        SavedAudioAutoPromptCompletionService::Dependencies deps;
        deps.promptRepo = prompts_;
        deps.promptResultRepo = results_;
        deps.llmService = std::make_shared<LLMService>(
            client_, std::make_shared<StaticLLMExecutionContextResolver>(std::move(context)));
        deps.promptLabelPolicyRepository = labelPolicies_;
        deps.transcriptionLabelRepository = labels_;
        deps.speakerAttributionReader = std::make_shared<CorrectedAttribution>();
        deps.meetingArtifactStore = artifacts_;
        deps.cardGenerator = cards_;
        deps.outputLanguagePolicyProvider = [] { return MeetingAIOutputLanguagePolicy::language("de"); };
        return SavedAudioAutoPromptCompletionService(std::move(deps));
    }

    testing::TempState state_;
    std::unique_ptr<DatabaseManager> manager_;
    std::shared_ptr<DatabaseQueue> queue_;
    Transcription transcription_ = meetingTranscription();
    UUID salesLabel_;
    std::shared_ptr<PromptRepository> prompts_;
    std::shared_ptr<PromptResultRepository> results_;
    std::shared_ptr<PromptLabelPolicyRepository> labelPolicies_;
    std::shared_ptr<TranscriptionMeetingLabelRepository> labels_;
    std::shared_ptr<ScriptedClient> client_ = std::make_shared<ScriptedClient>();
    std::shared_ptr<FailingCards> cards_ = std::make_shared<FailingCards>();
    std::shared_ptr<CountingArtifacts> artifacts_ = std::make_shared<CountingArtifacts>();
};

TEST_F(AutoPromptCompletion, StoresResultsReportsFailuresAndSkipsCompletedPrompts) {
    auto notes = addAutoRunPrompt("Alpha", "Summarise with notes:\n{{USER_NOTES}}", 1);
    notes.includeMeetingNotes = true;
    notes = prompts_->save(notes);
    const auto failing = addAutoRunPrompt("Beta", "Please FAIL", 2);

    std::vector<SavedAudioAutoPromptCompletionProgress> progress;
    auto run = service().completeAutoPrompts(
        transcription_, [&](const auto& report) { progress.push_back(report); }, {});
    const auto stored = results_->fetchAll(transcription_.id);
    ASSERT_EQ(stored.size(), 1u);
    const auto failure = LLMError::providerError("quota used up").description();
    EXPECT_EQ(run.outcomes, (std::vector<Result::PromptOutcome>{
                                {notes.id, "Alpha", Result::Generated{stored[0].id}},
                                {failing.id, "Beta", Result::Failed{failure}},
                            }));
    EXPECT_TRUE(run.hasFailures());
    EXPECT_EQ(progress, (std::vector<SavedAudioAutoPromptCompletionProgress>{{0, 2, "Alpha"}, {1, 2, "Beta"}}));
    EXPECT_EQ(run.warnings, (std::vector<Result::Warning>{
                                {Result::Warning::Kind::knowledgeCardFailed,
                                 LLMError::providerError("card model offline").description()}}));
    EXPECT_EQ(artifacts_->calls, 1);

    // The stored result carries the snapshots of the effective transcript.
    const auto& result = stored[0];
    EXPECT_EQ(result.promptVersionId, notes.activeVersionId);
    EXPECT_EQ(result.promptContent, notes.content);
    EXPECT_EQ(result.content, "Answer 1");
    EXPECT_EQ(result.userNotesSnapshot, "Decide on the budget.");
    EXPECT_TRUE(result.includeMeetingNotesSnapshot);
    EXPECT_EQ(result.providerSnapshot, "openai");
    EXPECT_EQ(result.modelSnapshot, "gpt-test");
    EXPECT_EQ(result.outputLanguagePolicySnapshot, "de");
    EXPECT_EQ(result.sourceCorrectionRevision, 3);
    EXPECT_EQ(result.sourceTranscriptHash, "a0dab20c7d614628cd54fe10b8acfc2c8617f5fce040087f67393554bc28a6f8");
    const auto& system = client_->requests[0].front().content;
    EXPECT_NE(system.find("Summarise with notes:\nDecide on the budget."), std::string::npos);
    EXPECT_NE(system.find("in German."), std::string::npos);
    EXPECT_NE(client_->requests[0].back().content.find("Next port"), std::string::npos);

    // A second run asks again only for the prompt without a result.
    run = service().completeAutoPrompts(transcription_, {});
    EXPECT_EQ(run.outcomes[0].status, Result::Status(Result::AlreadyCompleted{stored[0].id}));
    EXPECT_TRUE(std::holds_alternative<Result::Failed>(run.outcomes[1].status));
    EXPECT_EQ(client_->requests.size(), 3u);
    EXPECT_EQ(results_->count(transcription_.id), 1);
    EXPECT_EQ(artifacts_->calls, 1);
}

TEST_F(AutoPromptCompletion, RunsOnlyPromptsThatAutoRunOnThisTranscription) {
    const auto runs = addAutoRunPrompt("Runs", "Summarise.", 1);
    auto hidden = addAutoRunPrompt("Hidden", "Summarise.", 2);
    hidden.isVisible = false;
    prompts_->save(hidden);
    auto filesOnly = addAutoRunPrompt("Files only", "Summarise.", 3);
    filesOnly.appliesToSources = std::set{TranscriptionSourceType::file};
    prompts_->save(filesOnly);
    const auto notForSales = addAutoRunPrompt("Not for sales", "Summarise.", 4);
    labelPolicies_->setAvailability(notForSales.id, salesLabel_, false);
    labels_->add(salesLabel_, transcription_.id);

    const auto run = service().completeAutoPrompts(transcription_, {});
    ASSERT_EQ(run.outcomes.size(), 1u);
    EXPECT_EQ(run.outcomes[0].promptId, runs.id);
    EXPECT_FALSE(run.hasFailures());
}

TEST_F(AutoPromptCompletion, WithoutProviderOrTextEveryPromptFailsAndNothingIsSent) {
    addAutoRunPrompt("One", "Summarise.", 1);
    addAutoRunPrompt("Two", "Summarise.", 2);
    auto run = service(std::nullopt).completeAutoPrompts(transcription_, {});
    ASSERT_EQ(run.outcomes.size(), 2u);
    for (const auto& outcome : run.outcomes) {
        EXPECT_EQ(outcome.status, Result::Status(Result::Failed{LLMError(LLMError::Kind::notConfigured).description()}));
    }

    auto blank = transcription_;
    blank.wordTimestamps.reset();
    blank.rawTranscript = " \n ";
    blank.userNotes.reset();
    run = service().completeAutoPrompts(blank, {});
    ASSERT_EQ(run.outcomes.size(), 2u);
    EXPECT_EQ(run.outcomes[1].status,
              Result::Status(Result::Failed{std::string(SavedAudioAutoPromptCompletionService::emptyTranscriptMessage)}));
    EXPECT_TRUE(client_->requests.empty());
    EXPECT_EQ(results_->count(transcription_.id), 0);
    EXPECT_EQ(artifacts_->calls, 0);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)service().completeAutoPrompts(transcription_, stop.get_token()), CancellationError);
}

}  // namespace
}  // namespace tolvane
