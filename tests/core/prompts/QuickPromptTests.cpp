#include "core/prompts/QuickPromptRepository.hpp"
#include "core/store/DatabaseManager.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/core/store/StoreTestSupport.hpp"

namespace tolvane {
namespace {

const UUID whyID = *UUID::fromString("DE860BF2-E6B2-4E05-9A77-D678F68FA86D");
const UUID captureID = *UUID::fromString("6D0E7D82-50C1-48A3-B485-6616DC273D18");

TEST(QuickPrompt, BuiltInsAreFourteenInTableOrder) {
    const auto now = Date::fromMillisecondsSince1970(1700000000000);
    const auto prompts = QuickPrompt::builtInPrompts(now);
    ASSERT_EQ(prompts.size(), 14u);
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        const bool pinned = i >= 9;
        EXPECT_EQ(prompts[i].isPinned, pinned);
        EXPECT_EQ(prompts[i].sortOrder, static_cast<std::int64_t>(pinned ? i - 9 : i));
        EXPECT_EQ(prompts[i].groupLabel.has_value(), !pinned);
        EXPECT_TRUE(prompts[i].isVisible && prompts[i].isBuiltIn);
        EXPECT_EQ(prompts[i].createdAt, now);
        EXPECT_EQ(prompts[i].updatedAt, now);
    }
    EXPECT_NE(prompts[1].prompt.find("meeting \u2014 the latest"), std::string::npos);
    EXPECT_EQ(QuickPrompt::builtInIDs().size(), 14u);
    EXPECT_FALSE(QuickPrompt::builtInPrompt(UUID(), now));
    EXPECT_EQ(QuickPrompt::builtInPrompt(whyID, now)->label, "Why?");
}

TEST(QuickPrompt, TelemetryIdentityNamesOnlyUneditedBuiltIns) {
    const auto why = *QuickPrompt::builtInPrompt(whyID, Date());
    const auto capture = *QuickPrompt::builtInPrompt(captureID, Date());
    const QuickPromptTelemetryIdentity whyIdentity{"follow_up", "why"};
    struct Case {
        const char* name;
        std::function<void(QuickPrompt&)> change;
        bool keepsIdentity;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](QuickPrompt&) {}, true},
        {"placement", [](QuickPrompt& p) { p.isVisible = false; p.isPinned = false; p.sortOrder = 9; }, true},
        {"blank group", [](QuickPrompt& p) { p.groupLabel = "  \n"; }, true},
        {"label gained a space", [](QuickPrompt& p) { p.label += " "; }, false},
        {"text gained a space", [](QuickPrompt& p) { p.prompt += " "; }, false},
        {"user flag", [](QuickPrompt& p) { p.isBuiltIn = false; }, false},
        {"unknown id", [](QuickPrompt& p) { p.id = UUID(); }, false},
    };
    for (const auto& c : cases) {
        auto prompt = why;
        c.change(prompt);
        EXPECT_EQ(prompt.telemetryIdentity(), c.keepsIdentity ? whyIdentity : QuickPromptTelemetryIdentity::custom())
            << c.name;
    }
    auto spaced = capture;
    spaced.groupLabel = "  CAPTURE\n";
    EXPECT_EQ(spaced.telemetryIdentity(), (QuickPromptTelemetryIdentity{"capture", "decisions_made"}));
}

TEST(QuickPrompt, JSONFormLeavesOutAnAbsentGroupAndRequiresTheRest) {
    const JSONEncoder encoder({.sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    const auto why = *QuickPrompt::builtInPrompt(whyID, Date::fromMillisecondsSince1970(1700000000000));
    auto json = why.toJSON(encoder);
    EXPECT_FALSE(json.contains("groupLabel"));
    EXPECT_EQ(json.size(), 9u);
    json["extra"] = 1;
    EXPECT_EQ(QuickPrompt::fromJSON(json, JSONDateForm::iso8601), why);
    json.erase("createdAt");
    EXPECT_THROW((void)QuickPrompt::fromJSON(json, JSONDateForm::iso8601), QuickPromptDecodingError);
}

class QuickPromptStore : public ::testing::Test {
protected:
    QuickPrompt userPrompt(std::string label, std::optional<std::string> group, bool pinned = false,
                           bool visible = true) {
        return QuickPrompt{UUID(), std::move(label), "question", std::move(group), 0, visible, pinned, false,
                           Date::fromMillisecondsSince1970(1000), Date::fromMillisecondsSince1970(1000)};
    }
    std::int64_t maxOrder(bool pinned) {
        return manager.dbQueue()->read([&](Database& db) { return QuickPromptRepository::nextSortOrder(db, pinned); }) - 1;
    }

    tolvane::testing::TemplateLibrary library;
    DatabaseManager manager{library.path()};
    QuickPromptRepository repository{manager.dbQueue()};
};

TEST_F(QuickPromptStore, SeedingKeepsEditsAndRemovesStaleBuiltIns) {
    auto edited = *repository.fetch(whyID);
    edited.label = "Why though?";
    repository.save(edited);
    const auto user = userPrompt("Mine", std::nullopt);
    repository.save(user);
    const auto stale = UUID();
    manager.dbQueue()->write([&](Database& db) {
        db.execute("INSERT INTO quick_prompts (id, label, prompt, isBuiltIn, createdAt, updatedAt) "
                   "VALUES (?, 'old', 'old', 1, 'x', 'x')",
                   {stale});
    });
    repository.seedIfNeeded();
    const auto all = repository.fetchAll();
    EXPECT_EQ(all.size(), 15u);
    EXPECT_EQ(repository.fetch(whyID)->label, "Why though?");
    EXPECT_TRUE(repository.fetch(user.id));
    EXPECT_FALSE(repository.fetch(stale));
    // Unpinned group first, then pinned, each by sortOrder.
    EXPECT_FALSE(all.front().isPinned);
    EXPECT_TRUE(all.back().isPinned);
}

TEST_F(QuickPromptStore, SavingNormalisesGroupsFlagsAndHiddenPins) {
    auto lower = userPrompt("A", "  capture \n");
    repository.save(lower);
    EXPECT_EQ(repository.fetch(lower.id)->groupLabel, "CAPTURE");
    auto blank = userPrompt("B", "   ");
    repository.save(blank);
    EXPECT_EQ(repository.fetch(blank.id)->groupLabel, std::nullopt);

    auto builtIn = *repository.fetch(whyID);
    builtIn.isBuiltIn = false;
    repository.save(builtIn);
    EXPECT_TRUE(repository.fetch(whyID)->isBuiltIn);
    auto claimed = userPrompt("C", std::nullopt);
    claimed.isBuiltIn = true;
    repository.save(claimed);
    EXPECT_FALSE(repository.fetch(claimed.id)->isBuiltIn);

    const auto endOfUnpinned = maxOrder(false) + 1;
    const auto hidden = userPrompt("D", std::nullopt, true, false);
    repository.save(hidden);
    const auto stored = *repository.fetch(hidden.id);
    EXPECT_FALSE(stored.isPinned);
    EXPECT_EQ(stored.sortOrder, endOfUnpinned);
    EXPECT_EQ(stored.createdAt, hidden.createdAt);
    EXPECT_GT(stored.updatedAt, hidden.updatedAt);
}

TEST_F(QuickPromptStore, DeletingPinningHidingAndReordering) {
    const auto user = userPrompt("Mine", std::nullopt);
    repository.save(user);
    EXPECT_FALSE(repository.remove(whyID));
    EXPECT_FALSE(repository.remove(UUID()));
    EXPECT_EQ(repository.setPinned(UUID(), true), SetPinnedResult::notFound);

    repository.toggleVisibility(user.id);
    const auto endOfPinned = maxOrder(true) + 1;
    EXPECT_EQ(repository.setPinned(user.id, true), SetPinnedResult::ok);
    auto pinned = *repository.fetch(user.id);
    EXPECT_TRUE(pinned.isVisible && pinned.isPinned);
    EXPECT_EQ(pinned.sortOrder, endOfPinned);
    EXPECT_EQ(repository.setPinned(user.id, true), SetPinnedResult::ok);
    EXPECT_EQ(repository.fetch(user.id)->sortOrder, endOfPinned);

    const auto endOfUnpinned = maxOrder(false) + 1;
    repository.toggleVisibility(user.id);  // hiding unpins
    const auto hidden = *repository.fetch(user.id);
    EXPECT_FALSE(hidden.isVisible || hidden.isPinned);
    EXPECT_EQ(hidden.sortOrder, endOfUnpinned);
    repository.toggleVisibility(user.id);
    EXPECT_FALSE(repository.fetch(user.id)->isPinned);

    const auto pins = repository.fetchPinned();
    ASSERT_EQ(pins.size(), 5u);
    repository.reorder({pins[4].id, user.id, UUID(), pins[0].id}, true);
    EXPECT_EQ(repository.fetch(pins[4].id)->sortOrder, 0);
    EXPECT_EQ(repository.fetch(user.id)->sortOrder, hidden.sortOrder);  // unpinned: untouched
    EXPECT_EQ(repository.fetch(pins[0].id)->sortOrder, 3);

    EXPECT_TRUE(repository.remove(user.id));
}

TEST_F(QuickPromptStore, RestoringBringsBackDefaultsWithinTheVisibilityRules) {
    auto why = *repository.fetch(whyID);
    why.label = "Edited";
    repository.save(why);
    repository.toggleVisibility(whyID);  // hidden, so unpinned
    const auto hiddenWhy = *repository.fetch(whyID);
    auto capture = *repository.fetch(captureID);
    capture.label = "Edited too";
    capture.groupLabel = "OTHER";
    capture.sortOrder = 42;
    repository.save(capture);

    repository.restoreBuiltInDefaults();
    const auto restoredWhy = *repository.fetch(whyID);
    EXPECT_EQ(restoredWhy.label, "Why?");
    EXPECT_FALSE(restoredWhy.isVisible || restoredWhy.isPinned);
    // Placed past the unpinned group as it stands when its turn comes: the
    // edited unpinned built-in is back at its default place by then.
    EXPECT_EQ(restoredWhy.sortOrder, hiddenWhy.sortOrder + 1);
    EXPECT_EQ(restoredWhy.groupLabel, std::nullopt);
    const auto restoredCapture = *repository.fetch(captureID);
    EXPECT_EQ(restoredCapture.label, "Decisions made");
    EXPECT_EQ(restoredCapture.groupLabel, "CAPTURE");
    EXPECT_EQ(restoredCapture.sortOrder, 2);
    EXPECT_EQ(restoredCapture.createdAt, capture.createdAt);

    const auto user = userPrompt("Mine", std::nullopt);
    repository.save(user);
    repository.restoreBuiltInDefault(user.id);
    EXPECT_EQ(repository.fetch(user.id)->label, "Mine");
}

TEST_F(QuickPromptStore, ImportsCountMergesReplacementsAndDryRuns) {
    const Date importTime;
    const auto a = userPrompt("A", std::nullopt);
    const auto b = userPrompt("B", std::nullopt);
    EXPECT_THROW((void)repository.applyImport({a, b, a}, importTime, QuickPromptImport::Mode::merge, false),
                 QuickPromptImportError);

    for (const auto& extra : {userPrompt("X", std::nullopt), userPrompt("Y", std::nullopt), userPrompt("Z", std::nullopt)}) {
        repository.save(extra);
    }
    const auto stored = repository.fetchAll();
    const auto merge = repository.applyImport(stored, importTime, QuickPromptImport::Mode::merge, false);
    EXPECT_EQ(merge, (QuickPromptImport::Summary{0, 0, 0, 17}));

    const auto before = repository.fetchAll();
    const auto dry = repository.applyImport({a, b}, importTime, QuickPromptImport::Mode::replace, true);
    EXPECT_EQ(dry, (QuickPromptImport::Summary{2, 0, 3, 0}));
    EXPECT_EQ(repository.fetchAll(), before);
    EXPECT_EQ(repository.applyImport({a, b}, importTime, QuickPromptImport::Mode::replace, false), dry);
    EXPECT_EQ(repository.fetchAll().size(), 16u);
    EXPECT_EQ(repository.fetch(a.id)->createdAt, importTime);
}

}  // namespace
}  // namespace tolvane
