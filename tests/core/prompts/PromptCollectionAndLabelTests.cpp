#include "core/prompts/PromptCollectionRepository.hpp"
#include "core/prompts/PromptLabelApplicabilityResolver.hpp"
#include "core/prompts/PromptLabelPolicyRepository.hpp"
#include "core/prompts/PromptRepository.hpp"
#include "core/store/DatabaseManager.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tolvane {
namespace {

class PromptStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<DatabaseManager>(state_.root() / "db.sqlite");
        queue_ = manager_->dbQueue();
    }

    testing::TempState state_;
    std::unique_ptr<DatabaseManager> manager_;
    std::shared_ptr<DatabaseQueue> queue_;
};

PromptCollection collection(std::string name, std::optional<std::string> color = std::nullopt) {
    const Date now;
    return PromptCollection{UUID(), std::move(name), std::move(color), 0, now, now};
}

template <typename F>
PromptCollectionRepositoryError::Kind collectionError(F&& body) {
    try {
        body();
    } catch (const PromptCollectionRepositoryError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no collection error";
    return PromptCollectionRepositoryError::Kind::collectionNotFound;
}

TEST_F(PromptStoreTest, CollectionsKeepTrimmedUniqueNamesAndAnExactOrder) {
    using Kind = PromptCollectionRepositoryError::Kind;
    PromptCollectionRepository repo(queue_);
    auto work = repo.save(collection("  Work \n", " \t"));
    EXPECT_EQ(work.name, "Work");
    EXPECT_FALSE(work.colorToken);
    EXPECT_EQ(repo.fetch(work.id), work);

    EXPECT_EQ(collectionError([&] { repo.save(collection(" \n ")); }), Kind::emptyName);
    try {
        repo.save(collection(" WORK "));
        ADD_FAILURE() << "duplicate saved";
    } catch (const PromptCollectionRepositoryError& error) {
        EXPECT_EQ(error.description(), "A prompt collection named WORK already exists.");
    }
    // Renaming a collection to another spelling of its own name is fine.
    work.name = "work";
    work.colorToken = " blue ";
    work = repo.save(work);
    EXPECT_EQ(repo.fetch(work.id)->name, "work");
    EXPECT_EQ(repo.fetch(work.id)->colorToken, "blue");

    const auto home = repo.save(collection("home"));
    const auto admin = repo.save(collection("Admin"));
    // Equal sort orders fall back to names without regard to case.
    const auto names = [&] {
        std::vector<std::string> result;
        for (const auto& c : repo.fetchAll()) result.push_back(c.name);
        return result;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"Admin", "home", "work"}));

    EXPECT_EQ(collectionError([&] { repo.reorder({work.id, home.id, work.id}); }), Kind::invalidOrder);
    EXPECT_EQ(collectionError([&] { repo.reorder({work.id, home.id}); }), Kind::invalidOrder);
    EXPECT_EQ(collectionError([&] { repo.reorder({work.id, home.id, admin.id, UUID()}); }), Kind::invalidOrder);
    repo.reorder({work.id, home.id, admin.id});
    EXPECT_EQ(names(), (std::vector<std::string>{"work", "home", "Admin"}));
    EXPECT_EQ(repo.fetchAll()[2].sortOrder, 2);

    EXPECT_TRUE(repo.remove(home.id));
    EXPECT_FALSE(repo.remove(home.id));
    EXPECT_EQ(PromptCollectionRepositoryError::collectionNotFound(home.id).description(),
              "Prompt collection " + home.id.uuidString() + " doesn't exist.");
}

TEST_F(PromptStoreTest, LabelRulesStartWithAnAvailableFallbackAndUpdateInPlace) {
    const UUID sales;
    const UUID legal;
    queue_->write([&](Database& db) {
        for (const auto& [id, name] : {std::pair{sales, "Sales"}, std::pair{legal, "Legal"}}) {
            db.execute("INSERT INTO meeting_labels (id, name, createdAt, updatedAt) VALUES (?, ?, ?, ?)",
                       {id, name, Date(), Date()});
        }
    });
    const auto prompt = PromptRepository(queue_).fetchVisible(Prompt::Category::result).front();
    PromptLabelPolicyRepository repo(queue_);

    const auto salesRule = repo.setAvailability(prompt.id, sales, false);
    auto policies = repo.fetchPolicies(prompt.id);
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies[0].scopeKind, PromptLabelPolicy::ScopeKind::all);
    EXPECT_TRUE(policies[0].isAvailable);
    EXPECT_EQ(policies[1], salesRule);

    const auto updated = repo.setAvailability(prompt.id, sales, true);
    EXPECT_EQ(updated.id, salesRule.id);
    EXPECT_EQ(updated.createdAt, salesRule.createdAt);
    EXPECT_TRUE(updated.isAvailable);
    repo.setAvailability(prompt.id, std::nullopt, false);
    repo.setAvailability(prompt.id, legal, false);
    policies = repo.fetchPolicies(prompt.id);
    ASSERT_EQ(policies.size(), 3u);
    EXPECT_FALSE(policies[0].isAvailable);
}

TEST(PromptLabelApplicability, ReasonsInOrderOfPrecedence) {
    using Reason = PromptLabelApplicabilityResolution::Reason;
    using enum TranscriptionSourceType;
    const UUID sales;
    const UUID legal;
    Prompt prompt;
    prompt.isAutoRun = true;
    prompt.appliesToSources = std::set{meeting};
    const auto rule = [&](std::optional<UUID> label, bool available) {
        return PromptLabelPolicy{UUID(),    prompt.id, label ? PromptLabelPolicy::ScopeKind::label : PromptLabelPolicy::ScopeKind::all,
                                 label, available, Date(), Date()};
    };
    struct Case {
        const char* name;
        std::function<void(Prompt&)> change;
        TranscriptionSourceType source;
        std::set<UUID> labels;
        std::vector<PromptLabelPolicy> policies;
        PromptLabelApplicabilityResolution expected;
    };
    const std::vector<Case> cases = {
        {"hidden", [](Prompt& p) { p.isVisible = false; }, meeting, {}, {}, {false, false, Reason::hidden}},
        {"transform", [](Prompt& p) { p.category = Prompt::Category::transform; }, meeting, {}, {},
         {false, false, Reason::notResultPrompt}},
        {"no rules", {}, meeting, {sales}, {}, {true, true, Reason::noLabelTargeting}},
        {"no rules, other source", {}, file, {}, {}, {true, false, Reason::noLabelTargeting}},
        {"matching rule wins over fallback", {}, meeting, {sales}, {rule(std::nullopt, true), rule(sales, false)},
         {false, false, Reason::matchingLabelPolicy}},
        {"any available match", {}, meeting, {sales, legal}, {rule(sales, false), rule(legal, true)},
         {true, true, Reason::matchingLabelPolicy}},
        {"fallback", {}, meeting, {legal}, {rule(std::nullopt, true), rule(sales, false)},
         {true, true, Reason::allLabelsPolicy}},
        {"no fallback", {}, meeting, {legal}, {rule(sales, true)}, {false, false, Reason::noMatchingLabelPolicy}},
        {"other prompt's rules", {}, meeting, {sales},
         {PromptLabelPolicy{UUID(), UUID(), PromptLabelPolicy::ScopeKind::label, sales, false, Date(), Date()}},
         {true, true, Reason::noLabelTargeting}},
    };
    for (const auto& c : cases) {
        auto p = prompt;
        if (c.change) c.change(p);
        EXPECT_EQ(PromptLabelApplicabilityResolver::resolve(p, c.source, c.labels, c.policies), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tolvane
