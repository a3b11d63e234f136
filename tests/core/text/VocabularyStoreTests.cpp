// The custom word and text snippet stores against the real schema.

#include "core/database/DatabaseError.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextSnippetRepository.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/core/store/StoreTestSupport.hpp"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const Date created = Date::fromMillisecondsSince1970(1740821400250);

CustomWord word(std::string text, std::optional<std::string> replacement = std::nullopt, bool enabled = true) {
    return {UUID(), std::move(text), std::move(replacement), CustomWord::Source::manual, enabled, created, created};
}

TextSnippet snippet(std::string trigger, bool enabled = true, std::optional<KeyAction> action = std::nullopt) {
    return {UUID(), std::move(trigger), "expansion", enabled, 0, action, created, created};
}

// Records the statements the connection runs while alive.
class StatementLog {
public:
    explicit StatementLog(const std::shared_ptr<DatabaseQueue>& queue) : queue_(queue) {
        queue_->inDatabase([this](Database& db) { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &record, this); });
    }
    ~StatementLog() {
        queue_->inDatabase([](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
    }
    // The logged statements that start with `prefix`.
    [[nodiscard]] std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& sql : statements_) n += sql.starts_with(prefix) ? 1 : 0;
        return n;
    }
    [[nodiscard]] std::size_t total() const { return statements_.size(); }

private:
    static int record(unsigned, void* context, void* statement, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        static_cast<StatementLog*>(context)->statements_.emplace_back(sql != nullptr ? sql : "");
        return 0;
    }

    std::shared_ptr<DatabaseQueue> queue_;
    std::vector<std::string> statements_;
};

template <typename Record>
std::vector<std::string> names(const std::vector<Record>& records) {
    std::vector<std::string> result;
    for (const auto& record : records) {
        if constexpr (std::is_same_v<Record, CustomWord>) {
            result.push_back(record.word);
        } else {
            result.push_back(record.trigger);
        }
    }
    return result;
}

class VocabularyStoreTest : public ::testing::Test {
protected:
    tolvane::testing::TemplateLibrary library;
    DatabaseManager manager{library.path()};
    CustomWordRepository words{manager.dbQueue()};
    TextSnippetRepository snippets{manager.dbQueue()};
};

TEST_F(VocabularyStoreTest, WordsSaveInPlaceAndCollideIgnoringASCIICase) {
    EXPECT_TRUE(words.fetchAll().empty());
    auto kubernetes = word("kubernetes");
    words.save(kubernetes);
    kubernetes.word = "KUBERNETES";
    kubernetes.replacement = "k8s";
    words.save(kubernetes);  // same id: updated in place, also for a change of case
    EXPECT_EQ(words.fetchAll(), std::vector{kubernetes});

    try {
        words.save(word("Kubernetes"));
        FAIL() << "a second word differing only in case was stored";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.extendedResultCode(), SQLITE_CONSTRAINT_UNIQUE);
    }
    EXPECT_EQ(words.fetchAll(), std::vector{kubernetes});
    // Beyond ASCII the index does not fold case.
    words.save(word("\xC3\x84rger"));
    words.save(word("\xC3\xA4rger"));
    EXPECT_EQ(words.fetchAll().size(), 3u);
}

TEST_F(VocabularyStoreTest, ListsAreInCaseInsensitiveOrderAndFilterDisabled) {
    for (const auto& w : {word("cherry"), word("Banana", std::nullopt, false), word("apple")}) words.save(w);
    for (const auto& s : {snippet("Cherry"), snippet("banana", false), snippet("APPLE")}) snippets.save(s);
    EXPECT_EQ(names(words.fetchAll()), (std::vector<std::string>{"apple", "Banana", "cherry"}));
    EXPECT_EQ(names(words.fetchEnabled()), (std::vector<std::string>{"apple", "cherry"}));
    EXPECT_EQ(names(snippets.fetchAll()), (std::vector<std::string>{"APPLE", "banana", "Cherry"}));
    EXPECT_EQ(names(snippets.fetchEnabled()), (std::vector<std::string>{"APPLE", "Cherry"}));
}

TEST_F(VocabularyStoreTest, WordsAreDeletedByIdAndInBatchesInOneTransaction) {
    EXPECT_FALSE(words.remove(UUID()));
    std::set<UUID> ids;
    std::vector<CustomWord> stored;
    for (int i = 0; i < 10; ++i) {
        stored.push_back(word("term" + std::to_string(i)));
        words.save(stored.back());
        if (i < 7) ids.insert(stored.back().id);
    }
    while (ids.size() < 1201) ids.insert(UUID());

    {
        StatementLog log(manager.dbQueue());
        EXPECT_EQ(words.remove(std::set<UUID>{}), 0);
        EXPECT_EQ(log.total(), 0u);
        EXPECT_EQ(words.remove(ids), 7);
        EXPECT_EQ(log.count("DELETE FROM custom_words WHERE id IN"), 3u);
        EXPECT_EQ(log.count("BEGIN"), 1u);
    }
    EXPECT_EQ(names(words.fetchAll()), (std::vector<std::string>{"term7", "term8", "term9"}));
    EXPECT_TRUE(words.remove(stored[8].id));
    words.removeAll();
    EXPECT_TRUE(words.fetchAll().empty());
}

TEST_F(VocabularyStoreTest, UseCountsRiseOnceForStoredSnippetsOnly) {
    auto used = snippet("sig");
    const auto other = snippet("addr");
    snippets.save(used);
    snippets.save(other);
    {
        StatementLog log(manager.dbQueue());
        snippets.incrementUseCount({});
        EXPECT_EQ(log.total(), 0u);
    }
    const Date before;
    snippets.incrementUseCount({used.id, UUID()});
    snippets.incrementUseCount({used.id});
    const auto after = snippets.fetch(used.id).value();
    EXPECT_EQ(after.useCount, 2);
    EXPECT_GE(after.updatedAt, before);
    EXPECT_EQ(after.trigger, used.trigger);
    EXPECT_EQ(snippets.fetch(other.id), other);

    EXPECT_THROW(snippets.save(snippet("SIG")), DatabaseError);
    EXPECT_FALSE(snippets.remove(UUID()));
    EXPECT_TRUE(snippets.remove(other.id));
    EXPECT_EQ(snippets.fetchAll(), std::vector{after});
}

TEST_F(VocabularyStoreTest, StoredFormsAreSharedWithOtherBuilds) {
    const auto w = word("Quarlo", "   ");
    words.save(w);
    const auto s = snippet("press enter", true, KeyAction::returnKey);
    snippets.save(s);
    manager.dbQueue()->write([&](Database& db) {
        EXPECT_EQ(db.fetchValue("SELECT length(id) FROM custom_words")->asInt64(), 16);
        EXPECT_EQ(db.fetchValue("SELECT createdAt FROM custom_words")->asText(), "2025-03-01 09:30:00.250");
        EXPECT_EQ(db.fetchValue("SELECT action FROM text_snippets")->asText(), "return");
        // A row written with a text id and before the action column was used.
        db.execute(
            "INSERT INTO text_snippets (id, \"trigger\", expansion, isEnabled, useCount, createdAt, updatedAt) "
            "VALUES ('0f5e9b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b', 'old', 'x', 1, 4, '2024-01-01 00:00:00.000', "
            "'2024-01-01 00:00:00.000')");
    });
    EXPECT_TRUE(words.fetch(w.id)->isVocabularyAnchor());
    const auto old = snippets.fetchAll().at(0);
    EXPECT_EQ(old.id.uuidString(), "0F5E9B4A-1C2D-4E3F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(old.action, std::nullopt);
    EXPECT_EQ(old.useCount, 4);

    manager.dbQueue()->write([](Database& db) {
        db.execute("UPDATE custom_words SET source = 'imported'");
        db.execute("UPDATE text_snippets SET action = 'enter' WHERE \"trigger\" = 'old'");
    });
    EXPECT_THROW((void)words.fetchAll(), VocabularyDecodingError);
    EXPECT_THROW((void)snippets.fetchEnabled(), VocabularyDecodingError);
}

TEST(VocabularyRecords, KindsAndJSONCoding) {
    struct AnchorCase {
        std::optional<std::string> replacement;
        bool anchor;
    };
    for (const auto& c : std::vector<AnchorCase>{{std::nullopt, true}, {"", true}, {"   ", true}, {"\t\n", true}, {"k8s", false}}) {
        EXPECT_EQ(word("w", c.replacement).isVocabularyAnchor(), c.anchor) << c.replacement.value_or("<none>");
    }

    const JSONEncoder encoder({.dateForm = JSONDateForm::iso8601});
    const auto anchor = word("Quarlo");
    const auto anchorJSON = anchor.toJSON(encoder);
    EXPECT_FALSE(anchorJSON.contains("replacement"));
    EXPECT_EQ(anchorJSON["source"], "manual");
    auto decoded = CustomWord::fromJSON(anchorJSON, JSONDateForm::iso8601);
    EXPECT_EQ(decoded.replacement, std::nullopt);
    EXPECT_EQ(decoded.createdAt, Date::fromMillisecondsSince1970(1740821400000));  // ISO text drops the fraction
    auto learned = anchorJSON;
    learned["source"] = "learned";
    EXPECT_EQ(CustomWord::fromJSON(learned, JSONDateForm::iso8601).source, CustomWord::Source::learned);
    learned["source"] = "Manual";
    EXPECT_THROW((void)CustomWord::fromJSON(learned, JSONDateForm::iso8601), VocabularyDecodingError);

    const auto plain = snippet("sig");
    auto snippetJSON = plain.toJSON(encoder);
    EXPECT_FALSE(snippetJSON.contains("action"));
    EXPECT_EQ(TextSnippet::fromJSON(snippetJSON, JSONDateForm::iso8601).action, std::nullopt);
    snippetJSON["action"] = "return";
    EXPECT_EQ(TextSnippet::fromJSON(snippetJSON, JSONDateForm::iso8601).action, KeyAction::returnKey);
    snippetJSON["action"] = "tab";
    EXPECT_THROW((void)TextSnippet::fromJSON(snippetJSON, JSONDateForm::iso8601), VocabularyDecodingError);
    snippetJSON.erase("useCount");
    EXPECT_THROW((void)TextSnippet::fromJSON(snippetJSON, JSONDateForm::iso8601), VocabularyDecodingError);
    EXPECT_EQ(label(KeyAction::returnKey), "\u23CE Return");
    EXPECT_EQ(keyCode(KeyAction::returnKey), 36);
}

}  // namespace
}  // namespace tolvane
