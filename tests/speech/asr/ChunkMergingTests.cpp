// Joining the token streams of neighbouring windows. Streams are written as
// "piece@frame" items separated by spaces.

#include <gtest/gtest.h>

#include <sstream>

#include "speech/asr/ChunkProcessor.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace sonarith {
namespace {

const TokenVocabulary& vocabulary() {
    static const TokenVocabulary pieces = [] {
        TokenVocabulary v;
        int id = 1;
        for (const char* piece : {"▁a", "▁b", "▁c", "▁d", "▁e", "▁f", "▁g", "▁h", "▁k", "▁q", "▁w", "▁x", "▁y",
                                  "▁z", "▁the", "▁The", "▁THE", "▁big", "▁cat", "▁sat", "▁on", "▁mat", "▁re", "cord",
                                  "ing", "▁bi", "g", "▁Mark", "▁mark", "▁end", "▁End", ".", "▁2nd", "▁2ND"}) {
            v.emplace(id++, piece);
        }
        return v;
    }();
    return pieces;
}

int idOf(const std::string& piece) {
    for (const auto& [id, text] : vocabulary()) {
        if (text == piece) return id;
    }
    throw std::invalid_argument("no piece " + piece);
}

std::vector<ChunkToken> stream(const std::string& text) {
    std::vector<ChunkToken> tokens;
    std::istringstream items(text);
    std::string item;
    while (items >> item) {
        const auto at = item.rfind('@');
        tokens.push_back({idOf(item.substr(0, at)), std::stoi(item.substr(at + 1)), 0.9f, 1});
    }
    return tokens;
}

std::string text(const std::vector<ChunkToken>& tokens) {
    std::string out;
    for (const ChunkToken& token : tokens) {
        out += (out.empty() ? "" : " ") + vocabulary().at(token.token) + "@" + std::to_string(token.timestamp);
    }
    return out;
}

TEST(ChunkMergingTests, StreamsJoinAtTheirAgreeingTokens) {
    struct Case {
        std::string name;
        std::string left;
        std::string right;
        std::string merged;
        bool spliceSafe = true;
    };
    const std::vector<Case> cases{
        {"empty left", "", "▁a@1 ▁b@2", "▁a@1 ▁b@2"},
        {"empty right", "▁a@1 ▁b@2", "", "▁a@1 ▁b@2"},
        {"the right stream starts after the left one ends", "▁a@100 ▁b@104", "▁c@106 ▁d@110",
         "▁a@100 ▁b@104 ▁c@106 ▁d@110"},
        {"a contiguous run", "▁the@100 ▁cat@105 ▁sat@110 ▁on@115", "▁cat@105 ▁sat@110 ▁on@115 ▁the@120 ▁mat@125",
         "▁the@100 ▁cat@105 ▁sat@110 ▁on@115 ▁the@120 ▁mat@125"},
        // Two runs of 4 are short of half the 10 left tokens: the common
        // subsequence joins them, taking the left token of an equal gap.
        {"a common subsequence", "▁a@100 ▁b@102 ▁c@104 ▁d@106 ▁x@108 ▁e@110 ▁f@112 ▁g@114 ▁h@116 ▁z@118",
         "▁a@100 ▁b@102 ▁c@104 ▁d@106 ▁y@108 ▁e@110 ▁f@112 ▁g@114 ▁h@116 ▁w@118 ▁k@120",
         "▁a@100 ▁b@102 ▁c@104 ▁d@106 ▁x@108 ▁e@110 ▁f@112 ▁g@114 ▁h@116 ▁w@118 ▁k@120"},
        {"longer right gaps", "▁a@100 ▁x@102 ▁b@104 ▁c@106", "▁a@100 ▁y@101 ▁z@102 ▁b@104 ▁w@105 ▁c@106 ▁d@108",
         "▁a@100 ▁y@101 ▁z@102 ▁b@104 ▁w@105 ▁c@106 ▁d@108"},
        {"the first of two equal runs", "▁a@100 ▁b@102 ▁q@104 ▁a@106 ▁b@108", "▁a@104 ▁b@106 ▁k@110",
         "▁a@100 ▁b@102 ▁k@110"},
        // "▁the" and "▁The" agree 12 frames apart, not 13.
        {"case variants close in time", "▁the@100 ▁big@112 ▁cat@120", "▁The@112 ▁cat@120 ▁sat@130",
         "▁the@100 ▁cat@120 ▁sat@130"},
        {"case variants too far apart", "▁the@100 ▁big@112 ▁cat@120", "▁The@113 ▁cat@120 ▁sat@130",
         "▁the@100 ▁big@112 ▁cat@120 ▁sat@130"},
        {"a word straddling the seam comes whole from the right", "▁a@100 ▁b@104 ▁re@108",
         "▁b@104 ▁re@109 cord@110 ing@111 ▁d@114", "▁a@100 ▁b@104 ▁re@109 cord@110 ing@111 ▁d@114"},
        {"without splice-safe ids the tail joins at the match", "▁a@100 ▁b@104 ▁re@108",
         "▁b@104 ▁re@109 cord@110 ing@111 ▁d@114", "▁a@100 ▁b@104 ▁re@108 cord@110 ing@111 ▁d@114", false},
        // Nothing agrees, or a region holds one token: the cut at the middle
        // of the shared stretch (15.0 s here) decides.
        {"the midpoint cut of the left stream", "▁a@100 ▁b@187 ▁c@188 ▁d@199", "▁x@175 ▁y@226",
         "▁a@100 ▁b@187 ▁y@226", false},
        {"the midpoint cut of the right stream", "▁a@100 ▁d@199", "▁x@175 ▁y@187 ▁z@188 ▁w@300",
         "▁a@100 ▁z@188 ▁w@300", false},
        {"the midpoint cut keeps the left word whole", "▁a@100 ▁bi@180 g@183 ▁x@187", "▁c@175 ▁d@300",
         "▁a@100 ▁bi@180 g@183 ▁d@300"},
        // The left stream ends before the midpoint inside a word that the
        // right stream holds whole: its window ended there.
        {"a word the left stream ends in comes whole from the right", "▁a@100 ▁re@150",
         "▁re@150 cord@151 ing@152 ▁d@154 ▁e@170", "▁a@100 ▁re@150 cord@151 ing@152 ▁d@154 ▁e@170"},
        {"and replaces what the left stream heard from where it begins", "▁a@100 ▁bi@148 g@150",
         "▁re@149 cord@150 ing@151 ▁d@160", "▁a@100 ▁re@149 cord@150 ing@151 ▁d@160"},
    };
    const ChunkProcessor processor;
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary());
    const auto caseIds = ChunkProcessor::caseVariantCanonicalIds(vocabulary());
    for (const Case& c : cases) {
        EXPECT_EQ(text(processor.mergeChunks(stream(c.left), stream(c.right), c.spliceSafe ? safe : std::nullopt,
                                             caseIds)),
                  c.merged)
            << c.name;
    }
}

TEST(ChunkMergingTests, TimestampsNeverGoBack) {
    std::vector<ChunkToken> tokens;
    for (const int frame : {5, 3, 7, 6}) tokens.push_back({1, frame, 0.5f, 2});
    std::vector<int> frames;
    for (const ChunkToken& token : ChunkProcessor::enforceMonotonicTimestamps(tokens)) {
        frames.push_back(token.timestamp);
        EXPECT_EQ(token.duration, 2);
    }
    EXPECT_EQ(frames, (std::vector<int>{5, 5, 7, 7}));
}

TEST(ChunkMergingTests, AWordWrittenTwiceInOtherCaseAcrossTheSeamIsKeptOnce) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"▁the@100 ▁The@110", "▁the@100"},
        {"▁Mark@100 ▁mark@105", "▁mark@105"},
        {"▁the@100 ▁The@130", "▁the@100 ▁The@130"},
        {"▁end@100 .@101 ▁End@110", "▁end@100 .@101 ▁End@110"},
        {"▁the@100 ▁the@105", "▁the@100 ▁the@105"},
        {"▁2nd@100 ▁2ND@105", "▁2nd@100 ▁2ND@105"},
        // After the later variant is dropped the next word meets the same earlier one.
        {"▁the@100 ▁The@105 ▁THE@110 ▁cat@112", "▁the@100 ▁cat@112"},
    };
    const ChunkProcessor processor;
    for (const auto& [input, kept] : cases) {
        EXPECT_EQ(text(processor.collapseSeamWordDuplicates(stream(input), vocabulary())), kept) << input;
    }
    EXPECT_EQ(text(processor.collapseSeamWordDuplicates(stream("▁the@100 ▁The@110"), {})), "▁the@100 ▁The@110");
}

TEST(ChunkMergingTests, VocabularyTablesOfSplicingAndCase) {
    const TokenVocabulary pieces{{1, "▁the"}, {2, "▁"},  {3, ","}, {4, "$"}, {5, "…"},
                                 {6, "ing"},  {7, "'s"}, {8, "1"}, {9, ""}};
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(pieces), (std::unordered_set<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{6, "ing"}}), std::unordered_set<int>{});

    const TokenVocabulary cased{{10, "▁The"}, {20, "▁the"}, {30, "▁THE"}, {5, "▁Ok"}, {7, "▁OK"}, {8, "▁cat"}};
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(cased),
              (std::unordered_map<int, int>{{10, 20}, {20, 20}, {30, 20}, {5, 5}, {7, 5}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({}), std::nullopt);
    // The frame-coded vocabulary has lower-case letters only.
    TokenVocabulary coded;
    for (std::size_t id = 0; id < testmodels::codedPieces().size(); ++id) {
        coded.emplace(static_cast<int>(id), testmodels::codedPieces()[id]);
    }
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(coded), std::nullopt);
}

}  // namespace
}  // namespace sonarith
