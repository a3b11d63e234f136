#include "AskLibraryFixture.hpp"

#include <stop_token>

namespace tolvane::testing {
namespace {

using SourceKind = AskSourceError::Kind;

class AskPassageSearchTest : public AskLibraryTest {
protected:
    AskSourceRevisions scopeOf(const std::vector<Transcription>& recordings) {
        AskSourceRevisions scope;
        for (const auto& t : recordings) scope[t.id] = sources.snapshot({t.id}).at(0).revision;
        return scope;
    }
    // "A0" for passage 0 of the recording named A.
    std::vector<std::string> named(const std::vector<AskPassage>& found) {
        std::vector<std::string> out;
        for (const auto& p : found) out.push_back(names.at(p.reference.sourceID) + std::to_string(p.reference.segmentIndex));
        return out;
    }
    SourceKind failure(const std::function<void()>& call) { return kindOf<AskSourceError>(call); }

    std::map<UUID, std::string> names;
};

TEST_F(AskPassageSearchTest, ValidatesBeforeTouchingTheDatabase) {
    const auto t = storeTexts({"budget"});
    const auto scope = scopeOf({t});
    AskStatementTrace trace{queue};
    const std::string x498(498, 'x');
    struct Case {
        std::string query;
        std::int64_t start;
    };
    for (const auto& c : std::vector<Case>{{"   \n", 0}, {std::string(501, 'x'), 0}, {"  " + x498 + "  ", 0},
                                           {"budget", -1}, {"budget", 1'000'001}}) {
        EXPECT_EQ(failure([&] { (void)sources.search(c.query, scope, 5, c.start); }), SourceKind::invalidQuery)
            << c.query.size() << " " << c.start;
    }
    AskSourceRevisions many;
    for (int i = 0; i < 33; ++i) many.emplace(UUID(), "r");
    EXPECT_EQ(failure([&] { (void)sources.search("budget", many, 5); }), SourceKind::invalidQuery);
    EXPECT_TRUE(sources.search("budget", scope, 0).empty());
    EXPECT_TRUE(trace.statements().empty());

    EXPECT_TRUE(sources.search(" " + x498 + " ", scope, 5).empty());
    EXPECT_TRUE(sources.search("budget", {}, 5).empty());
    EXPECT_TRUE(sources.search("?!… —", scope, 5).empty());
    EXPECT_EQ(sources.search("budget", scope, 5, 1'000'000).size(), 0U);
}

TEST_F(AskPassageSearchTest, InterleavesRankingsLevelByLevel) {
    const UUID a = *UUID::fromString("00000000-0000-0000-0000-00000000000A");
    const UUID b = *UUID::fromString("00000000-0000-0000-0000-00000000000B");
    const UUID c = *UUID::fromString("00000000-0000-0000-0000-00000000000C");
    names = {{a, "A"}, {b, "B"}, {c, "C"}};
    const auto scope = scopeOf({storeTexts({"Budget one", "budget two", "other"}, a), storeTexts({"other", "BUDGET b"}, b),
                                storeTexts({"budget c1", "budget c2", "budget c3"}, c)});
    EXPECT_EQ(named(sources.search("budget", scope, 4)), (std::vector<std::string>{"A0", "B1", "C0", "A1"}));
    EXPECT_EQ(named(sources.search("budget", scope, 4, 4)), (std::vector<std::string>{"C1", "C2"}));
    // Several terms match any of them; the user's quotes stay literal.
    EXPECT_EQ(named(sources.search("\"other\" OR", scope, 10)), (std::vector<std::string>{"A2", "B0"}));

    std::vector<std::string> many(40, "budget line");
    names[UUID()] = "";
    const auto big = storeTexts(many);
    names[big.id] = "D";
    EXPECT_EQ(sources.search("budget", scopeOf({big}), 100).size(), 25U);
}

TEST_F(AskPassageSearchTest, SubstringPathForScriptsWithoutWordBreaks) {
    const auto t = storeTexts({"我们讨论了预算", "预算和会议都很重要", "budgets 预算", "Budget 预算 会议", "nothing here",
                               "カタカナの話", "東京meeting notes"});
    names = {{t.id, "P"}};
    const auto scope = scopeOf({t});
    EXPECT_EQ(named(sources.search("预算 budget 会议", scope, 10)), (std::vector<std::string>{"P3", "P1", "P0", "P2"}));
    EXPECT_EQ(named(sources.search("ｶﾀｶﾅ", scope, 10)), (std::vector<std::string>{"P5"}));
    EXPECT_EQ(named(sources.search("meeting", scope, 10)), (std::vector<std::string>{"P6"}));

    EXPECT_EQ(AskSourceService::searchableText("東京meeting, notes!"), "東京 meeting notes");
    EXPECT_EQ(AskSourceService::searchableText("plain, text!"), "plain, text!");
    EXPECT_EQ(AskSourceService::searchFolded("ｶﾞＡＢ　Ä"), AskSourceService::searchFolded("ガab ä"));
    EXPECT_EQ(AskSourceService::fallbackScriptRuns("会议abc。x"),
              (std::vector<AskSourceService::ScriptRun>{{true, "会议"}, {false, "abc"}, {false, "x"}}));
}

TEST_F(AskPassageSearchTest, StaleAndMissingRecordingsFailTheSearch) {
    const auto t = storeTexts({"budget"});
    auto scope = scopeOf({t});
    scope[t.id] = std::string(64, '0');
    EXPECT_EQ(failure([&] { (void)sources.search("budget", scope, 5); }), SourceKind::stale);
    EXPECT_EQ(failure([&] { (void)sources.search("budget", {{UUID(), "r"}}, 5); }), SourceKind::unavailable);
}

TEST_F(AskPassageSearchTest, CancellationEndsWithoutAPage) {
    std::vector<std::string> many(600, "budget line");
    const auto t = storeTexts(many);
    const auto scope = scopeOf({t});
    std::stop_source stop;
    AskStatementTrace trace{queue};
    // Stop as the read of the application database ends: the index is next.
    trace.onStatement = [&](const std::string& sql) {
        if (sql.starts_with("COMMIT")) stop.request_stop();
    };
    std::optional<std::vector<AskPassage>> page;
    EXPECT_THROW(page = sources.search("budget", scope, 5, 0, stop.get_token()), CancellationError);
    EXPECT_FALSE(page.has_value());
}

}  // namespace
}  // namespace tolvane::testing
