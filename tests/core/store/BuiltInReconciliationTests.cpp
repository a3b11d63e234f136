#include "StoreTestSupport.hpp"

#include "core/prompts/KeyboardShortcut.hpp"
#include "core/prompts/Prompt.hpp"
#include "core/store/DatabaseManager.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::TempState;

struct Definitions {
    std::vector<Prompt> results = Prompt::builtInResultPrompts(Date());
    std::vector<Prompt> transforms = Prompt::builtInTransformPrompts(Date());
    const Prompt& named(const std::string& name) const {
        for (const auto* list : {&results, &transforms}) {
            for (const auto& prompt : *list) {
                if (prompt.name == name) return prompt;
            }
        }
        throw std::runtime_error("no definition " + name);
    }
};

struct StoredPrompt {
    UUID id;
    std::string name;
    std::string category = "summary";
    bool isBuiltIn = true;
    bool isAutoRun = false;
    bool includeMeetingNotes = false;
    std::optional<std::int64_t> revision{};
    std::optional<std::string> shortcut{};
    std::optional<std::string> userCustomizedAt{};
    std::optional<std::string> deletedAt{};
};

void insertPrompt(Database& db, const StoredPrompt& p) {
    const UUID versionID;
    db.execute(
        "INSERT INTO prompts (id, name, category, isBuiltIn, isAutoRun, includeMeetingNotes, createdAt, updatedAt, "
        "keyboardShortcut, activeVersionId, lastAppliedCanonicalRevision, userCustomizedAt, deletedAt) "
        "VALUES (?, ?, ?, ?, ?, ?, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', ?, ?, ?, ?, ?)",
        {p.id, p.name, p.category, p.isBuiltIn, p.isAutoRun, p.includeMeetingNotes, p.shortcut, versionID, p.revision,
         p.userCustomizedAt, p.deletedAt});
    db.execute(
        "INSERT INTO prompt_versions (id, promptId, versionNumber, content, origin, createdAt) "
        "VALUES (?, ?, 1, 'old text', 'user', '2024-01-01 00:00:00.000')",
        {versionID, p.id});
}

class BuiltInReconciliation : public ::testing::Test {
protected:
    // A migrated database changed by `setUp`, then opened again.
    void reopenAfter(const std::function<void(Database&)>& setUp) {
        testing::copyMigratedTemplate(path);
        DatabaseQueue::open(path)->write(setUp);
        manager.emplace(path);
    }
    std::optional<Row> row(const UUID& id) {
        return manager->dbQueue()->read([&](Database& db) { return db.fetchOne("SELECT * FROM prompts WHERE id = ?", {id}); });
    }
    std::optional<Prompt> joined(const UUID& id) {
        return manager->dbQueue()->read([&](Database& db) -> std::optional<Prompt> {
            if (auto found = db.fetchOne(std::string(Prompt::joinedSelectSQL) + " WHERE p.id = ?", {id})) {
                return Prompt::fromRow(*found);
            }
            return std::nullopt;
        });
    }
    std::int64_t count(const std::string& sql, const StatementArguments& arguments = {}) {
        return manager->dbQueue()->read([&](Database& db) { return db.fetchInt64(sql, arguments).value_or(-1); });
    }

    TempState state;
    std::filesystem::path path = state.root() / "tolvane.db";
    std::optional<DatabaseManager> manager;
    Definitions definitions;
};

TEST_F(BuiltInReconciliation, OutdatedRowsGetANewVersionWhileUserChoicesStay) {
    const auto& summary = definitions.named("Summary");
    const auto& actionItems = definitions.named("Action Items");
    const auto& decisions = definitions.named("Key Decisions");
    const auto& distill = definitions.named("Distill");
    const UUID userPrompt;
    reopenAfter([&](Database& db) {
        // Outdated and hidden by the user.
        db.execute("UPDATE prompts SET lastAppliedCanonicalRevision = 1, isVisible = 0, name = 'Old Summary' WHERE id = ?",
                   {summary.id});
        // Outdated, but a user prompt took its name.
        db.execute("UPDATE prompts SET lastAppliedCanonicalRevision = NULL, name = 'Renamed' WHERE id = ?",
                   {actionItems.id});
        insertPrompt(db, {.id = userPrompt, .name = "action ITEMS", .isBuiltIn = false});
        // Customised: left entirely alone.
        db.execute("UPDATE prompts SET lastAppliedCanonicalRevision = 0, userCustomizedAt = '2024-01-01 00:00:00.000', "
                   "isAutoRun = 1 WHERE id = ?",
                   {decisions.id});
        // Deleted: stays deleted.
        db.execute("UPDATE prompts SET deletedAt = '2024-01-01 00:00:00.000', isAutoRun = 1 WHERE id = ?", {distill.id});
    });

    const auto refreshed = joined(summary.id);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->name, "Summary");
    EXPECT_EQ(refreshed->content, summary.content);
    EXPECT_EQ(refreshed->lastAppliedCanonicalRevision, summary.lastAppliedCanonicalRevision);
    EXPECT_FALSE(refreshed->isVisible);
    EXPECT_EQ(count("SELECT MAX(versionNumber) FROM prompt_versions WHERE promptId = ?", {summary.id}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM prompt_versions WHERE promptId = ? AND origin = 'systemUpdate'", {summary.id}), 1);

    EXPECT_EQ(joined(actionItems.id)->name, "Renamed");
    EXPECT_EQ(joined(actionItems.id)->lastAppliedCanonicalRevision, std::nullopt);

    const auto customised = joined(decisions.id);
    EXPECT_EQ(customised->lastAppliedCanonicalRevision, 0);
    EXPECT_TRUE(customised->isAutoRun);
    EXPECT_FALSE(customised->deletedAt);

    EXPECT_EQ(row(distill.id)->text("deletedAt"), "2024-01-01 00:00:00.000");
    EXPECT_EQ(count("SELECT COUNT(*) FROM prompts WHERE name = 'Distill'"), 1);
}

TEST_F(BuiltInReconciliation, LegacyTransformShortcutsMoveToTheNewDefaultsUnlessTaken) {
    const auto& polish = definitions.named("Polish");
    const auto& distill = definitions.named("Distill");
    const auto& decide = definitions.named("Decide");
    const auto legacy = [](std::uint16_t key, const char* label) {
        return KeyboardShortcut{KeyboardShortcut::optionModifier, key, label}.jsonText();
    };
    const UUID holder;
    reopenAfter([&](Database& db) {
        db.execute("UPDATE prompts SET keyboardShortcut = ?, isAutoRun = 1 WHERE id = ?", {legacy(18, "1"), polish.id});
        db.execute("UPDATE prompts SET keyboardShortcut = ? WHERE id = ?",
                   {KeyboardShortcut{0x100000, 2, "D"}.jsonText(), distill.id});
        db.execute("UPDATE prompts SET keyboardShortcut = ? WHERE id = ?", {legacy(20, "3"), decide.id});
        // A user transform already holds Decide's new default.
        insertPrompt(db, {.id = holder, .name = "My transform", .category = "transform", .isBuiltIn = false,
                          .shortcut = decide.keyboardShortcut});
    });
    EXPECT_EQ(joined(polish.id)->keyboardShortcut, polish.keyboardShortcut);
    EXPECT_FALSE(joined(polish.id)->isAutoRun);
    EXPECT_EQ(joined(distill.id)->shortcut(), (KeyboardShortcut{0x100000, 2, "D"}));
    EXPECT_EQ(joined(decide.id)->keyboardShortcut, std::nullopt);
}

TEST_F(BuiltInReconciliation, MissingDefinitionsAreInsertedUnlessTheirNameIsTaken) {
    const auto& summary = definitions.named("Summary");
    const auto& actionItems = definitions.named("Action Items");
    const auto& email = definitions.named("Follow-up Email");
    const UUID olderActionItems;
    const UUID retired;
    const UUID retiredCustomised;
    const UUID userEmail;
    reopenAfter([&](Database& db) {
        for (const auto& id : {summary.id, actionItems.id, email.id}) db.execute("DELETE FROM prompts WHERE id = ?", {id});
        db.execute("UPDATE prompts SET isAutoRun = 0");
        insertPrompt(db, {.id = olderActionItems, .name = "Action Items", .includeMeetingNotes = false, .revision = 1});
        insertPrompt(db, {.id = userEmail, .name = "FOLLOW-UP email", .isBuiltIn = false});
        insertPrompt(db, {.id = retired, .name = "Shipped Once", .revision = 1});
        insertPrompt(db, {.id = retiredCustomised, .name = "Shipped And Edited", .revision = 1,
                          .userCustomizedAt = "2024-01-01 00:00:00.000"});
    });
    const auto inserted = joined(summary.id);
    ASSERT_TRUE(inserted);
    EXPECT_FALSE(inserted->isAutoRun);  // no live prompt ran automatically before
    EXPECT_FALSE(inserted->appliesToSources);
    EXPECT_EQ(count("SELECT COUNT(*) FROM prompt_versions WHERE promptId = ? AND versionNumber = 1 AND "
                    "origin = 'systemUpdate'",
                    {summary.id}),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM prompt_meeting_policies WHERE promptId = ? AND scopeKind = 'all' AND "
                    "isAvailable = 1 AND isAutoRun = 0",
                    {summary.id}),
              1);

    // The older built-in of the same name is retired; its meeting-notes choice carries over.
    EXPECT_TRUE(row(olderActionItems)->optionalText("deletedAt"));
    ASSERT_TRUE(joined(actionItems.id));
    EXPECT_FALSE(joined(actionItems.id)->includeMeetingNotes);

    EXPECT_FALSE(row(email.id));
    EXPECT_FALSE(row(userEmail)->optionalText("deletedAt"));

    EXPECT_TRUE(row(retired)->optionalText("deletedAt"));
    EXPECT_FALSE(row(retiredCustomised)->optionalText("deletedAt"));
}

TEST_F(BuiltInReconciliation, BrokenOrUserOwnedRowsNeverBlockLaterOpens) {
    const auto& decide = definitions.named("Decide");
    const auto& decisions = definitions.named("Key Decisions");
    const auto& distill = definitions.named("Distill");
    const UUID customisedTwin;
    const UUID deletedTwin;
    reopenAfter([&](Database& db) {
        // The active version points nowhere.
        db.execute("UPDATE prompts SET activeVersionId = ? WHERE id = ?", {UUID(), decide.id});
        // A customised built-in of another id holds a definition's name.
        db.execute("DELETE FROM prompts WHERE id = ?", {decisions.id});
        insertPrompt(db, {.id = customisedTwin, .name = "Key Decisions", .revision = 1,
                          .userCustomizedAt = "2024-01-01 00:00:00.000"});
        // A deleted built-in of another id keeps its deletion time.
        db.execute("DELETE FROM prompts WHERE id = ?", {distill.id});
        insertPrompt(db, {.id = deletedTwin, .name = "Distill", .category = "transform", .revision = 1,
                          .deletedAt = "2020-01-01 00:00:00.000"});
    });
    const auto repaired = joined(decide.id);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->content, decide.content);
    EXPECT_EQ(count("SELECT COUNT(*) FROM prompts WHERE name = 'Decide'"), 1);

    EXPECT_FALSE(row(customisedTwin)->optionalText("deletedAt"));
    EXPECT_FALSE(row(decisions.id));

    EXPECT_EQ(row(deletedTwin)->text("deletedAt"), "2020-01-01 00:00:00.000");
    EXPECT_EQ(row(deletedTwin)->text("updatedAt"), "2024-01-01 00:00:00.000");
    EXPECT_TRUE(joined(distill.id));

    // Opening again changes nothing.
    const auto before = testing::dumpDatabase(*manager->dbQueue());
    manager.reset();
    manager.emplace(path);
    EXPECT_EQ(testing::dumpDatabase(*manager->dbQueue()), before);
}

}  // namespace
}  // namespace tolvane
