#include "core/database/DatabaseError.hpp"
#include "core/prompts/PromptEditingService.hpp"
#include "core/prompts/PromptRepository.hpp"
#include "core/prompts/PromptVersionRepository.hpp"
#include "core/store/DatabaseManager.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace tolvane {
namespace {

using Settings = PromptInferenceSettings;
using Sources = std::set<TranscriptionSourceType>;

Settings settings(std::optional<double> temperature, std::optional<double> topP = std::nullopt,
                  std::optional<std::int64_t> topK = std::nullopt, std::optional<std::int64_t> maxTokens = std::nullopt) {
    Settings value;
    value.temperature = temperature;
    value.topP = topP;
    value.topK = topK;
    value.maxTokens = maxTokens;
    return value;
}

class PromptLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<DatabaseManager>(state_.root() / "db.sqlite");
        queue_ = manager_->dbQueue();
    }

    static Prompt userPrompt(std::string name, std::int64_t sortOrder = 10'000) {
        Prompt prompt;
        prompt.name = std::move(name);
        prompt.content = "Summarise:\n{{TRANSCRIPT}}";
        prompt.sortOrder = sortOrder;
        prompt.createdAt = Date::fromMillisecondsSince1970(1'700'000'000'000);
        prompt.updatedAt = prompt.createdAt;
        return prompt;
    }

    std::vector<std::string> liveNamesFrom(std::int64_t sortOrder) {
        std::vector<std::string> names;
        for (const auto& p : repo_.fetchAll()) {
            if (p.sortOrder >= sortOrder) names.push_back(p.name);
        }
        return names;
    }

    testing::TempState state_;
    std::unique_ptr<DatabaseManager> manager_;
    std::shared_ptr<DatabaseQueue> queue_;
    PromptRepository repo_{nullptr};
    PromptEditingService editor_{nullptr};
    PromptVersionRepository versions_{nullptr};

    void makeServices() {
        repo_ = PromptRepository(queue_);
        editor_ = PromptEditingService(queue_);
        versions_ = PromptVersionRepository(queue_);
    }
};

class PromptLibrary : public PromptLibraryTest {
protected:
    void SetUp() override {
        PromptLibraryTest::SetUp();
        makeServices();
    }
};

TEST_F(PromptLibrary, JoinedReadsSkipMissingVersionsAndOrderNamesByBytes) {
    const auto zeta = repo_.save(userPrompt("Zeta"));
    const auto alpha = repo_.save(userPrompt("alpha"));
    const auto orphan = repo_.save(userPrompt("Orphan"));
    EXPECT_EQ(liveNamesFrom(10'000), (std::vector<std::string>{"Orphan", "Zeta", "alpha"}));

    queue_->write([&](Database& db) { db.execute("DELETE FROM prompt_versions WHERE promptId = ?", {orphan.id}); });
    EXPECT_EQ(liveNamesFrom(10'000), (std::vector<std::string>{"Zeta", "alpha"}));
    EXPECT_FALSE(repo_.fetch(orphan.id));
    EXPECT_FALSE(repo_.fetchIncludingDeleted(orphan.id));
    EXPECT_EQ(repo_.fetch(alpha.id)->content, "Summarise:\n{{TRANSCRIPT}}");

    // Live names are unique without regard to case; a deleted name is free.
    EXPECT_THROW(repo_.save(userPrompt("ZETA")), DatabaseError);
    ASSERT_TRUE(editor_.softDelete(zeta.id));
    EXPECT_FALSE(editor_.softDelete(zeta.id));
    EXPECT_FALSE(repo_.fetch(zeta.id));
    EXPECT_TRUE(repo_.fetchIncludingDeleted(zeta.id)->deletedAt);
    const auto reused = repo_.save(userPrompt("ZETA"));
    EXPECT_EQ(repo_.fetch(reused.id)->name, "ZETA");
    ASSERT_EQ(repo_.fetchDeleted().size(), 1u);
    EXPECT_EQ(repo_.fetchDeleted()[0].id, zeta.id);
}

TEST_F(PromptLibrary, SaveWritesAVersionOnlyWhenBodySettingsOrOverrideChange) {
    auto prompt = repo_.save(userPrompt("Notes"));
    ASSERT_EQ(versions_.fetchAll(prompt.id).size(), 1u);
    const auto first = *versions_.fetchActive(prompt.id);
    EXPECT_EQ(first.versionNumber, 1);
    EXPECT_EQ(first.createdAt, prompt.createdAt);

    // Metadata only, and settings that normalise to none: no version.
    prompt.isVisible = false;
    prompt.sortOrder = 10'001;
    prompt.inferenceSettings = Settings{};
    prompt = repo_.save(prompt);
    EXPECT_EQ(versions_.fetchAll(prompt.id).size(), 1u);
    EXPECT_EQ(prompt.activeVersionId, first.id);
    EXPECT_FALSE(prompt.isVisible);
    EXPECT_FALSE(prompt.inferenceSettings);

    prompt.inferenceSettings = settings(0.7);
    prompt = editor_.save(prompt, PromptVersion::Origin::user, "warmer");
    const auto all = versions_.fetchAll(prompt.id);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].versionNumber, 2);
    EXPECT_EQ(all[0].changeNote, "warmer");
    EXPECT_EQ(prompt.activeVersionId, all[0].id);
    EXPECT_EQ(prompt.inferenceSettings, settings(0.7));

    prompt.modelOverride = "small-model";
    prompt = repo_.save(prompt);
    EXPECT_EQ(versions_.fetchActive(prompt.id)->versionNumber, 3);

    // Invalid settings write nothing.
    prompt.inferenceSettings = settings(2.5);
    EXPECT_THROW(repo_.save(prompt), PromptInferenceSettingsValidationError);
    EXPECT_EQ(versions_.fetchAll(prompt.id).size(), 3u);

    ASSERT_TRUE(editor_.softDelete(prompt.id));
    try {
        (void)repo_.save(prompt);
        FAIL() << "saved a deleted prompt";
    } catch (const PromptEditingError& error) {
        EXPECT_EQ(error.kind(), PromptEditingError::Kind::promptDeleted);
        EXPECT_EQ(error.description(), "promptDeleted");
    }
}

TEST_F(PromptLibrary, BuiltInsAreMarkedCustomisedOnceByNameOrTextChanges) {
    auto builtIn = repo_.fetchVisible(Prompt::Category::result).front();
    ASSERT_TRUE(builtIn.isBuiltIn);
    ASSERT_FALSE(builtIn.userCustomizedAt);

    builtIn.isVisible = false;
    builtIn = repo_.save(builtIn);
    EXPECT_FALSE(builtIn.userCustomizedAt);

    builtIn.name += " (mine)";
    builtIn = repo_.save(builtIn);
    ASSERT_TRUE(builtIn.userCustomizedAt);
    const auto customisedAt = *builtIn.userCustomizedAt;

    builtIn.content += "\nMore.";
    builtIn = repo_.save(builtIn);
    EXPECT_EQ(builtIn.userCustomizedAt, customisedAt);
}

TEST_F(PromptLibrary, TransformsNeverStoreAutoRunOrMeetingNotes) {
    auto transform = userPrompt("Shorten");
    transform.category = Prompt::Category::transform;
    transform.isAutoRun = true;
    transform.includeMeetingNotes = true;
    transform = repo_.save(transform);
    EXPECT_FALSE(transform.isAutoRun);
    EXPECT_FALSE(transform.includeMeetingNotes);
    transform.isAutoRun = true;
    transform = repo_.save(transform);
    EXPECT_FALSE(transform.isAutoRun);
    repo_.setIncludeMeetingNotes(transform.id, true);
    repo_.setAutoRun(transform.id, TranscriptionSourceType::file, true);
    EXPECT_EQ(*repo_.fetch(transform.id), transform);
}

TEST_F(PromptLibrary, RestoreMakesAnOldVersionActiveAsANewVersion) {
    auto prompt = repo_.save(userPrompt("Recap"));
    const auto v1 = *versions_.fetchActive(prompt.id);
    prompt.content = "Second";
    prompt = repo_.save(prompt);

    prompt = editor_.restore(prompt.id, v1.id, "back");
    const auto active = *versions_.fetchActive(prompt.id);
    EXPECT_EQ(active.versionNumber, 3);
    EXPECT_EQ(active.origin, PromptVersion::Origin::restore);
    EXPECT_EQ(active.content, v1.content);
    EXPECT_EQ(prompt.content, v1.content);
    // Forced even when nothing differs.
    EXPECT_EQ(versions_.fetchActive(editor_.restore(prompt.id, v1.id, std::nullopt).id)->versionNumber, 4);

    const auto other = repo_.save(userPrompt("Other"));
    const auto expectError = [&](const UUID& promptId, const UUID& versionId, PromptEditingError::Kind kind) {
        try {
            (void)editor_.restore(promptId, versionId, std::nullopt);
            ADD_FAILURE() << caseName(kind);
        } catch (const PromptEditingError& error) {
            EXPECT_EQ(error.kind(), kind);
        }
    };
    expectError(UUID(), v1.id, PromptEditingError::Kind::promptNotFound);
    expectError(prompt.id, UUID(), PromptEditingError::Kind::versionNotFound);
    expectError(other.id, v1.id, PromptEditingError::Kind::versionBelongsToDifferentPrompt);
}

TEST_F(PromptLibrary, RestoreDeletedPicksTheFirstFreeName) {
    std::vector<UUID> deleted;
    for (int i = 0; i < 3; ++i) {
        const auto prompt = repo_.save(userPrompt("Weekly"));
        ASSERT_TRUE(editor_.softDelete(prompt.id));
        deleted.push_back(prompt.id);
    }
    const auto live = repo_.save(userPrompt("weekly"));
    EXPECT_FALSE(editor_.restoreDeleted(live.id));
    EXPECT_FALSE(editor_.restoreDeleted(UUID()));
    const std::vector<std::string> expected = {"Weekly (Restored)", "Weekly (Restored 2)", "Weekly (Restored 3)"};
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        ASSERT_TRUE(editor_.restoreDeleted(deleted[i]));
        EXPECT_EQ(repo_.fetch(deleted[i])->name, expected[i]);
    }
    EXPECT_FALSE(editor_.restoreDeleted(deleted[0]));

    // With the name free again, the prompt keeps it.
    const auto lone = repo_.save(userPrompt("Lone"));
    ASSERT_TRUE(editor_.softDelete(lone.id));
    ASSERT_TRUE(editor_.restoreDeleted(lone.id));
    EXPECT_EQ(repo_.fetch(lone.id)->name, "Lone");
}

TEST_F(PromptLibrary, SetAutoRunMovesBetweenGlobalAndPerSourceScopes) {
    using enum TranscriptionSourceType;
    const auto id = repo_.save(userPrompt("Auto")).id;
    struct Step {
        TranscriptionSourceType source;
        bool enabled;
        bool isAutoRun;
        std::optional<Sources> scope;
    };
    const std::vector<Step> steps = {
        {meeting, true, true, Sources{meeting}},            // off -> that source only
        {file, true, true, Sources{file, meeting}},
        {youtube, true, true, Sources{file, youtube, meeting}},
        {podcast, true, true, std::nullopt},                // all four -> global
        {podcast, false, true, Sources{file, youtube, meeting}},
        {podcast, true, true, std::nullopt},
        {file, false, true, Sources{youtube, podcast, meeting}},
        {youtube, false, true, Sources{podcast, meeting}},
        {podcast, false, true, Sources{meeting}},
        {meeting, false, false, std::nullopt},              // empty -> off
        {file, false, false, Sources{youtube, podcast, meeting}},
    };
    for (const auto& step : steps) {
        repo_.setAutoRun(id, step.source, step.enabled);
        const auto prompt = *repo_.fetch(id);
        EXPECT_EQ(prompt.isAutoRun, step.isAutoRun) << rawValue(step.source) << step.enabled;
        EXPECT_EQ(prompt.appliesToSources, step.scope) << rawValue(step.source) << step.enabled;
    }
    EXPECT_EQ(versions_.fetchAll(id).size(), 1u);

    auto hidden = userPrompt("Hidden");
    hidden.isVisible = false;
    const auto hiddenID = repo_.save(hidden).id;
    repo_.setAutoRun(hiddenID, file, true);
    EXPECT_TRUE(repo_.fetch(hiddenID)->isVisible);
}

TEST_F(PromptLibrary, RestoreDefaultsShowsBuiltInsAgain) {
    auto builtIn = repo_.fetchVisible(Prompt::Category::result).front();
    builtIn.isVisible = false;
    builtIn.appliesToSources = Sources{TranscriptionSourceType::file};
    repo_.save(builtIn);
    auto mine = userPrompt("Mine");
    mine.isVisible = false;
    mine = repo_.save(mine);

    repo_.restoreDefaults();
    const auto restored = *repo_.fetch(builtIn.id);
    EXPECT_TRUE(restored.isVisible);
    EXPECT_FALSE(restored.appliesToSources);
    EXPECT_FALSE(repo_.fetch(mine.id)->isVisible);
}

}  // namespace
}  // namespace tolvane
