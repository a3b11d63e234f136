#include "core/prompts/Prompt.hpp"
#include "core/prompts/PromptQuery.hpp"
#include "core/store/DatabaseManager.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

TEST(Prompt, BuiltInDefinitionsAreStableAndComplete) {
    const auto a = Date::fromMillisecondsSince1970(1000);
    const auto results = Prompt::builtInResultPrompts(a);
    const auto transforms = Prompt::builtInTransformPrompts(Date::fromMillisecondsSince1970(2000));
    EXPECT_EQ(Prompt::classicSummaryPrompt(a).name, "Summary");
    EXPECT_EQ(Prompt::classicSummaryPrompt(a), results.front());
    std::set<UUID> ids;
    std::set<std::string> keys;
    for (const auto* list : {&results, &transforms}) {
        for (const auto& prompt : *list) {
            ids.insert(prompt.id);
            keys.insert(*prompt.canonicalKey);
            EXPECT_TRUE(prompt.isBuiltIn && prompt.lastAppliedCanonicalRevision && !prompt.content.empty());
            EXPECT_EQ(prompt.category == Prompt::Category::transform, list == &transforms);
        }
    }
    EXPECT_EQ(ids.size(), results.size() + transforms.size());
    EXPECT_EQ(keys.size(), ids.size());
    EXPECT_EQ(Prompt::builtInResultPrompts(Date())[0].id, results[0].id);
    for (const char* name : {"Polish", "Distill", "Decide"}) {
        const auto found = std::find_if(transforms.begin(), transforms.end(), [&](const Prompt& p) { return p.name == name; });
        ASSERT_NE(found, transforms.end()) << name;
        EXPECT_TRUE(found->shortcut()) << name;
    }
}

TEST(Prompt, JSONRoundTripAndQueryOrder) {
    const JSONEncoder encoder({.sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    auto prompt = Prompt::builtInTransformPrompts(Date::fromMillisecondsSince1970(1700000000000))[0];
    prompt.appliesToSources = std::set{TranscriptionSourceType::meeting, TranscriptionSourceType::file};
    prompt.deletedAt = Date::fromMillisecondsSince1970(1700000001000);
    const auto json = prompt.toJSON(encoder);
    EXPECT_EQ(json["category"], "transform");
    EXPECT_EQ(json["appliesToSources"], nlohmann::json::array({"file", "meeting"}));
    EXPECT_EQ(Prompt::fromJSON(json, JSONDateForm::iso8601), prompt);
    auto broken = json;
    broken["category"] = "result";
    EXPECT_THROW((void)Prompt::fromJSON(broken, JSONDateForm::iso8601), PromptDecodingError);

    const auto manager = DatabaseManager::inMemory();
    manager.dbQueue()->read([](Database& db) {
        const auto transforms = PromptQuery::fetchAll(Prompt::Category::transform, false, false, db);
        ASSERT_EQ(transforms.size(), 3u);
        EXPECT_EQ(transforms[0].name, "Polish");
        const auto autoRun = PromptQuery::fetchAll(Prompt::Category::result, true, true, db);
        ASSERT_EQ(autoRun.size(), 1u);
        EXPECT_EQ(autoRun[0].name, "Summary");
        EXPECT_EQ(PromptQuery::fetchAll(std::nullopt, false, false, db).size(), 7u);
    });
}

}  // namespace
}  // namespace tolvane
