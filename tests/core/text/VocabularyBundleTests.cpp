// The vocabulary bundle format and the import and export service against
// the real schema.

#include "core/store/DatabaseManager.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "core/text/VocabularyImportExportService.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/core/store/StoreTestSupport.hpp"

namespace tolvane {
namespace {

using Service = VocabularyImportExportService;
using Policy = Service::ConflictPolicy;
using ImportError = Service::ImportError;

const Date stored = Date::fromMillisecondsSince1970(1740821400250);
const Date applyTime = Date::fromSecondsSince1970(1745000000);

// A bundle document: the valid top level with the given lists, then `patch`
// merged over it.
std::string document(const std::vector<nlohmann::json>& words, const std::vector<nlohmann::json>& snippets,
                     const nlohmann::json& patch = {}) {
    nlohmann::json o = {{"schema", "tolvane.vocabulary"},
                        {"version", 1},
                        {"exportedAt", "2025-04-18T18:13:20Z"},
                        {"customWords", nlohmann::json(words)},
                        {"textSnippets", nlohmann::json(snippets)}};
    if (patch.is_object()) o.merge_patch(patch);
    return o.dump();
}

nlohmann::json wordJSON(const std::string& text) { return {{"word", text}, {"isEnabled", true}}; }
nlohmann::json snippetJSON(const std::string& trigger, const std::string& expansion = "text") {
    return {{"trigger", trigger}, {"expansion", expansion}, {"isEnabled", true}};
}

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

class VocabularyBundleTest : public ::testing::Test {
protected:
    tolvane::testing::TemplateLibrary library;
    DatabaseManager manager{library.path()};
    std::shared_ptr<CustomWordRepository> words = std::make_shared<CustomWordRepository>(manager.dbQueue());
    std::shared_ptr<TextSnippetRepository> snippets = std::make_shared<TextSnippetRepository>(manager.dbQueue());
    Service service{words, snippets, manager.dbQueue(), "1.4.0", [] { return applyTime; }};

    CustomWord addWord(const std::string& text, CustomWord::Source source = CustomWord::Source::manual,
                       bool enabled = true, std::optional<std::string> replacement = std::nullopt) {
        const CustomWord w{UUID(), text, std::move(replacement), source, enabled, stored, stored};
        words->save(w);
        return w;
    }
    TextSnippet addSnippet(const std::string& trigger, bool enabled = true) {
        const TextSnippet s{UUID(), trigger, "expansion", enabled, 3, std::nullopt, stored, stored};
        snippets->save(s);
        return s;
    }
    ImportError previewError(const std::string& data) {
        try {
            (void)service.decodePreview(data);
        } catch (const ImportError& error) {
            return error;
        }
        ADD_FAILURE() << "accepted: " << data;
        return ImportError::ioFailed("none");
    }
    static void expectCountsAddUp(const Service::ImportPreview& preview, const Service::ImportResult& result) {
        EXPECT_EQ(result.wordsAdded + result.wordsReplaced + result.wordsSkipped, preview.wordsTotal);
        EXPECT_EQ(result.snippetsAdded + result.snippetsReplaced + result.snippetsSkipped, preview.snippetsTotal);
    }
};

TEST_F(VocabularyBundleTest, RefusedDocumentsAreCheckedInOrderWithTheirDetails) {
    using K = ImportError::Kind;
    const auto word = wordJSON("ok");
    nlohmann::json withoutSnippets = nlohmann::json::parse(document({word}, {}));
    withoutSnippets.erase("textSnippets");
    nlohmann::json spaces = wordJSON(" \n ");
    const struct {
        const char* name;
        std::string data;
        K kind;
        std::string description;
    } cases[] = {
        {"not JSON", "{", K::decodingFailed, ""},
        {"empty file", "", K::decodingFailed, ""},
        // Decoding comes before the schema check.
        {"missing textSnippets", withoutSnippets.dump(), K::decodingFailed, ""},
        {"word without isEnabled", document({{{"word", "x"}}}, {}), K::decodingFailed, ""},
        {"isEnabled as text", document({{{"word", "x"}, {"isEnabled", "true"}}}, {}), K::decodingFailed, ""},
        {"fractional createdAt",
         document({{{"word", "x"}, {"isEnabled", true}, {"createdAt", "2025-04-18T18:13:20.5Z"}}}, {}),
         K::decodingFailed, ""},
        {"unknown action", document({}, {{{"trigger", "t"}, {"expansion", "e"}, {"isEnabled", true}, {"action", "tab"}}}),
         K::decodingFailed, ""},
        {"schema in other case", document({word}, {}, {{"schema", "Tolvane.Vocabulary"}}), K::invalidSchema,
         "This file isn't a Tolvane vocabulary backup."},
        {"newer version with a bad schema too", document({word}, {}, {{"schema", "x"}, {"version", 2}}),
         K::invalidSchema, ""},
        {"version 2", document({spaces}, {}, {{"version", 2}}), K::unsupportedVersion,
         "This file was created by a newer Tolvane (format v2; this build understands v1). Update Tolvane to "
         "import it."},
        {"blank word at 3", document({word, word, word, spaces}, {snippetJSON(" ")}), K::invalidEntry,
         "The backup contains an invalid vocabulary entry: customWords[3].word must not be empty."},
        {"blank trigger", document({}, {snippetJSON("a"), snippetJSON("\t", " ")}), K::invalidEntry,
         "The backup contains an invalid vocabulary entry: textSnippets[1].trigger must not be empty."},
        {"blank expansion", document({}, {snippetJSON("a", " \t ")}), K::invalidEntry,
         "The backup contains an invalid vocabulary entry: textSnippets[0].expansion must not be empty."},
    };
    addWord("stored");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = previewError(c.data);
        EXPECT_EQ(error.kind(), c.kind);
        if (!c.description.empty()) {
            EXPECT_EQ(error.description(), c.description);
        }
        if (c.kind == K::decodingFailed) {
            EXPECT_TRUE(error.description().starts_with("Couldn't read the backup file: ")) << error.description();
        }
    }
    EXPECT_EQ(previewError(document({word}, {}, {{"version", 2}})).foundVersion(), 2);
}

TEST_F(VocabularyBundleTest, EntriesAreNormalisedAndOlderVersionsAccepted) {
    const std::vector<nlohmann::json> wordList = {
        {{"word", "  spaced  "}, {"replacement", nullptr}, {"isEnabled", true}, {"createdAt", nullptr}, {"id", 7}},
        {{"word", "b"}, {"replacement", ""}, {"isEnabled", false}},
        {{"word", "c"}, {"replacement", "  \t"}, {"isEnabled", true}},
        {{"word", "d"}, {"replacement", " kept "}, {"isEnabled", true}, {"createdAt", "2025-01-02T03:04:05Z"}},
    };
    const std::vector<nlohmann::json> snippetList = {
        {{"trigger", " sign off "}, {"expansion", "  Best,\\nAda  "}, {"isEnabled", true}, {"action", "return"}},
        {{"trigger", "breaks"}, {"expansion", "\n\n"}, {"isEnabled", true}, {"action", nullptr}},
    };
    const auto preview = service.decodePreview(document(wordList, snippetList, {{"version", 0}}));
    const auto& bundle = preview.bundle;
    EXPECT_EQ(bundle.version, 1);
    ASSERT_EQ(bundle.customWords.size(), 4u);
    EXPECT_EQ(bundle.customWords[0].word, "spaced");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bundle.customWords[i].replacement, std::nullopt) << i;
    EXPECT_EQ(bundle.customWords[0].createdAt, std::nullopt);
    EXPECT_FALSE(bundle.customWords[1].isEnabled);
    EXPECT_EQ(bundle.customWords[3].replacement, "kept");
    EXPECT_EQ(bundle.customWords[3].createdAt, Date::fromISO8601("2025-01-02T03:04:05Z"));
    ASSERT_EQ(bundle.textSnippets.size(), 2u);
    EXPECT_EQ(bundle.textSnippets[0].trigger, "sign off");
    EXPECT_EQ(bundle.textSnippets[0].expansion, "Best,\nAda");
    EXPECT_EQ(bundle.textSnippets[0].action, KeyAction::returnKey);
    EXPECT_EQ(bundle.textSnippets[1].expansion, "\n\n");
    EXPECT_EQ(bundle.textSnippets[1].action, std::nullopt);
    EXPECT_EQ(previewError(document({}, {}, {{"version", -1}, {"schema", "other"}})).kind(),
              ImportError::Kind::invalidSchema);
    EXPECT_EQ(service.decodePreview(document({}, {}, {{"version", -3}})).bundle.version, 1);
}

TEST_F(VocabularyBundleTest, ExportWritesManualWordsAndAllSnippetsWithoutNullsOrEscapedSlashes) {
    const auto empty = service.exportBundleData();
    EXPECT_TRUE(empty.bundle.customWords.empty());
    EXPECT_TRUE(empty.bundle.textSnippets.empty());
    EXPECT_NE(empty.data.find("\"customWords\" : []"), std::string::npos) << empty.data;

    addWord("learned", CustomWord::Source::learned);
    addWord("kubernetes", CustomWord::Source::manual, false, "https://k8s.io/docs");
    addWord("Tolvane");
    TextSnippet link{UUID(), "my site", "see https://example.com/a/b", false, 9, KeyAction::returnKey, stored,
                     stored};
    snippets->save(link);

    const auto result = service.exportBundleData();
    EXPECT_EQ(result.data, service.exportData());
    const auto& bundle = result.bundle;
    EXPECT_EQ(bundle.exportedAt, applyTime);
    EXPECT_EQ(bundle.appVersion, "1.4.0");
    ASSERT_EQ(bundle.customWords.size(), 2u);
    EXPECT_EQ(bundle.customWords[0],
              (VocabularyBundle::ExportedCustomWord{"kubernetes", "https://k8s.io/docs", false, stored}));
    EXPECT_EQ(bundle.customWords[1].word, "Tolvane");
    ASSERT_EQ(bundle.textSnippets.size(), 1u);
    EXPECT_EQ(bundle.textSnippets[0], (VocabularyBundle::ExportedTextSnippet{"my site", "see https://example.com/a/b",
                                                                             false, KeyAction::returnKey, stored}));

    const auto& text = result.data;
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    EXPECT_EQ(text.find("\\/"), std::string::npos) << text;
    EXPECT_NE(text.find("\"createdAt\" : \"2025-03-01T09:30:00Z\""), std::string::npos) << text;
    // Keys sorted at every level.
    const std::vector<std::string> order = {"\"appVersion\"", "\"customWords\"", "\"createdAt\"", "\"isEnabled\"",
                                            "\"replacement\"", "\"word\"", "\"exportedAt\"", "\"schema\"",
                                            "\"textSnippets\"", "\"action\"", "\"expansion\"", "\"trigger\"",
                                            "\"version\""};
    std::size_t at = 0;
    for (const auto& key : order) {
        const auto found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " out of order in " << text;
        at = found;
    }
    // What is written reads back as the same bundle (dates at whole seconds).
    auto reread = VocabularyBundle::decode(text);
    auto expected = bundle;
    for (auto& w : expected.customWords) w.createdAt = Date::fromISO8601(w.createdAt->iso8601String());
    for (auto& s : expected.textSnippets) s.createdAt = Date::fromISO8601(s.createdAt->iso8601String());
    EXPECT_EQ(reread, expected);
}

TEST_F(VocabularyBundleTest, CaseVariantsOfStoredWordsConflictAndFollowThePolicy) {
    const auto original = addWord("Kubernetes");
    const auto data = document({wordJSON("kubernetes")}, {});
    const auto preview = service.decodePreview(data);
    EXPECT_EQ(preview.wordConflicts, std::vector<std::string>{"kubernetes"});
    EXPECT_TRUE(preview.hasConflicts());

    const auto skipped = service.apply(preview, Policy::skip);
    EXPECT_EQ(skipped, (Service::ImportResult{.wordsSkipped = 1}));
    EXPECT_EQ(words->fetchAll(), std::vector{original});

    const auto replaced = service.apply(preview, Policy::replace);
    EXPECT_EQ(replaced, (Service::ImportResult{.wordsReplaced = 1}));
    const auto after = words->fetchAll();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].word, "kubernetes");
    EXPECT_NE(after[0].id, original.id);
    EXPECT_EQ(after[0].source, CustomWord::Source::manual);
    EXPECT_EQ(after[0].createdAt, applyTime);
    EXPECT_EQ(after[0].updatedAt, applyTime);
}

TEST_F(VocabularyBundleTest, DuplicatesInOneFileCountAsConflicts) {
    const auto data = document({wordJSON("Quarlo"), wordJSON("quarlo")}, {snippetJSON("a"), snippetJSON("A")});
    const auto preview = service.decodePreview(data);
    EXPECT_TRUE(preview.wordConflicts.empty());
    EXPECT_EQ(preview.duplicateWords, std::vector<std::string>{"quarlo"});
    EXPECT_EQ(preview.duplicateSnippets, std::vector<std::string>{"A"});
    EXPECT_TRUE(preview.hasConflicts());

    const auto skip = service.apply(preview, Policy::skip);
    expectCountsAddUp(preview, skip);
    EXPECT_EQ(skip, (Service::ImportResult{.wordsAdded = 1, .wordsSkipped = 1, .snippetsAdded = 1,
                                           .snippetsSkipped = 1}));
    EXPECT_EQ(names(words->fetchAll()), std::vector<std::string>{"Quarlo"});

    words->removeAll();
    snippets->removeAll();
    const auto replace = service.apply(preview, Policy::replace);
    expectCountsAddUp(preview, replace);
    EXPECT_EQ(replace, (Service::ImportResult{.wordsAdded = 1, .wordsReplaced = 1, .snippetsAdded = 1,
                                              .snippetsReplaced = 1}));
    EXPECT_EQ(names(words->fetchAll()), std::vector<std::string>{"quarlo"});
}

TEST_F(VocabularyBundleTest, LearnedWordsInTheFileBecomeManualAndOthersSurviveReplaceAll) {
    addWord("learnedInFile", CustomWord::Source::learned);
    addWord("learnedElsewhere", CustomWord::Source::learned);
    addWord("manualGone");
    addWord("manualKept", CustomWord::Source::manual, false);
    addSnippet("old snippet");
    const auto preview = service.decodePreview(
        document({wordJSON("LEARNEDINFILE"), wordJSON("manualkept"), wordJSON("fresh")}, {snippetJSON("new")}));
    EXPECT_EQ(preview.wordConflicts, (std::vector<std::string>{"LEARNEDINFILE", "manualkept"}));
    EXPECT_EQ(preview.wordsRemoved, std::vector<std::string>{"manualGone"});
    EXPECT_EQ(preview.snippetsRemoved, std::vector<std::string>{"old snippet"});
    EXPECT_EQ(preview.learnedWordsPreserved, 1);
    EXPECT_TRUE(preview.hasRemovals());

    const auto result = service.apply(preview, Policy::replaceAll);
    expectCountsAddUp(preview, result);
    EXPECT_EQ(result, (Service::ImportResult{.wordsAdded = 1, .wordsReplaced = 2, .snippetsAdded = 1,
                                             .wordsRemoved = 1, .snippetsRemoved = 1}));
    const auto after = words->fetchAll();
    EXPECT_EQ(names(after), (std::vector<std::string>{"fresh", "learnedElsewhere", "LEARNEDINFILE", "manualkept"}));
    for (const auto& w : after) {
        const bool learned = w.word == "learnedElsewhere";
        EXPECT_EQ(w.source, learned ? CustomWord::Source::learned : CustomWord::Source::manual) << w.word;
        if (!learned) {
            EXPECT_EQ(w.updatedAt, applyTime) << w.word;
        }
    }
    EXPECT_EQ(names(snippets->fetchAll()), std::vector<std::string>{"new"});
}

TEST_F(VocabularyBundleTest, ReplaceAllWithSnippetsOnlyRemovesEveryManualWord) {
    addWord("one");
    addWord("two");
    addWord("learned", CustomWord::Source::learned);
    const auto preview = service.decodePreview(document({}, {snippetJSON("s")}));
    EXPECT_EQ(preview.learnedWordsPreserved, 1);
    const auto result = service.apply(preview, Policy::replaceAll);
    EXPECT_EQ(result.wordsRemoved, 2);
    EXPECT_EQ(names(words->fetchAll()), std::vector<std::string>{"learned"});
}

TEST_F(VocabularyBundleTest, EmptyReplaceAllIsRefusedBeforeTheDatabase) {
    const auto empty = service.decodePreview(document({}, {}));
    for (const bool storeEmpty : {true, false}) {
        if (!storeEmpty) addWord("kept");
        try {
            (void)service.apply(empty, Policy::replaceAll);
            FAIL() << "an empty replace-all was applied";
        } catch (const ImportError& error) {
            EXPECT_EQ(error.kind(), ImportError::Kind::emptyReplaceAll);
        }
    }
    EXPECT_EQ(names(words->fetchAll()), std::vector<std::string>{"kept"});
    EXPECT_EQ(service.apply(empty, Policy::skip), Service::ImportResult{});
}

TEST_F(VocabularyBundleTest, AChangedStoreMakesReplaceAllStaleButNotReplace) {
    const auto used = addSnippet("greeting");
    addWord("alpha");
    const auto preview = service.decodePreview(document({wordJSON("beta")}, {snippetJSON("greeting", "Hello!")}));
    snippets->incrementUseCount({used.id});
    const auto before = std::pair(words->fetchAll(), snippets->fetchAll());
    try {
        (void)service.apply(preview, Policy::replaceAll);
        FAIL() << "a stale preview was applied";
    } catch (const ImportError& error) {
        EXPECT_EQ(error.kind(), ImportError::Kind::stalePreview);
    }
    EXPECT_EQ(std::pair(words->fetchAll(), snippets->fetchAll()), before);

    const auto result = service.apply(preview, Policy::replace);
    EXPECT_EQ(result, (Service::ImportResult{.wordsAdded = 1, .snippetsReplaced = 1}));
    const auto replaced = snippets->fetchAll();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].useCount, 0);
    EXPECT_EQ(replaced[0].expansion, "Hello!");
    EXPECT_EQ(replaced[0].createdAt, applyTime);

    // A fresh preview of the same file is current again.
    const auto fresh = service.decodePreview(document({wordJSON("beta")}, {snippetJSON("greeting", "Hello!")}));
    EXPECT_EQ(service.apply(fresh, Policy::replaceAll).wordsRemoved, 1);
}

TEST_F(VocabularyBundleTest, SuggestedFilenameUsesTheUTCDate) {
    // 00:30 on 1 January in UTC+2 is still 31 December in UTC.
    EXPECT_EQ(service.suggestedFilename(Date::fromISO8601("2025-01-01T00:30:00+02:00")),
              "Tolvane-Vocabulary-2024-12-31.json");
    EXPECT_EQ(service.suggestedFilename(), "Tolvane-Vocabulary-2025-04-18.json");
}

}  // namespace
}  // namespace tolvane
