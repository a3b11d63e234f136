// Streaming windows: the word rules over pieces, the seam rule, and a stream
// fed window by window to frame-coded models.

#include <gtest/gtest.h>

#include <filesystem>

#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "tests/support/TempState.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace sonarith {
namespace {

using Pieces = std::vector<std::string>;
using Seam = AsrManager::WindowSeam;
using Drops = AsrManager::SeamDrops;

TEST(AsrManagerStreamingTests, WordRulesOverPieces) {
    const std::vector<std::pair<Pieces, std::optional<std::size_t>>> trailing{
        {{"▁the", "▁cat"}, 1}, {{"▁hello", "world"}, std::nullopt}, {{"a", "b"}, std::nullopt},
        {{}, std::nullopt},    {{"▁hi", "▁."}, 1},
    };
    for (const auto& [pieces, index] : trailing) EXPECT_EQ(AsrManager::trailingWordStartIndex(pieces), index);

    for (const auto& [piece, punctuation] : std::vector<std::pair<std::string, bool>>{
             {"▁,", true}, {",", true}, {"▁", false}, {"a,", false}, {"▁…", true}}) {
        EXPECT_EQ(AsrManager::isPunctuationPiece(piece), punctuation) << piece;
    }

    const std::vector<std::pair<Pieces, bool>> starts{
        {{"▁'", "s"}, true}, {{"▁'", "▁s"}, false}, {{"▁.", "x"}, false}, {{"▁'"}, false}, {{"▁go"}, true}, {{"go"}, false},
    };
    for (const auto& [pieces, start] : starts) EXPECT_EQ(AsrManager::startsWordPiece(pieces, 0), start) << pieces[0];

    const std::vector<std::pair<Pieces, std::size_t>> extents{
        {{"▁don", "’", "t", "▁go"}, 3},
        {{"▁hi", ",", "▁there"}, 1},
        {{"▁well", "-", "▁known"}, 1},
        {{"▁well", "-", "known"}, 3},
        {{"▁well", "-"}, 1},
    };
    for (const auto& [pieces, end] : extents) EXPECT_EQ(AsrManager::wordExtent(pieces, 0), end) << pieces[0];

    EXPECT_EQ(AsrManager::wordCore(Pieces{"▁Don", "’", "t", ","}), "don't");
    EXPECT_EQ(AsrManager::wordCore(Pieces{"▁", ","}), "");
    EXPECT_EQ(AsrManager::words(Pieces{"▁hi", ",", "▁there", "▁you"}, std::vector<int>{1, 2, 3, 4}, 3),
              (std::vector<AsrManager::WordAtFrame>{{"hi", 1}, {"there", 3}}));
    EXPECT_EQ(AsrManager::firstWordPieces(Pieces{",", "▁Don", "’", "t", "▁go"}), (Pieces{"▁Don", "’", "t"}));
}

TEST(AsrManagerStreamingTests, TheSeamRuleSettlesThePreviousLastWord) {
    // The previous output "we walk" with "walk" at frame 110.
    const auto seam = [](std::vector<int> tokens, std::vector<int> frames, Pieces pieces) {
        Seam s;
        s.previousTokens = {1, 2};
        s.previousTimestamps = {100, 110};
        s.previousPieces = {"▁we", "▁walk"};
        s.trailingWordStart = 1;
        s.currentTokens = std::move(tokens);
        s.currentTimestamps = std::move(frames);
        s.currentPieces = std::move(pieces);
        return s;
    };
    // A longer form of the word replaces it.
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(seam({2, 3, 4}, {112, 113, 120}, {"▁walk", "ing", "▁home"})),
              (Drops{1, 0}));
    // The same word again is dropped from the window, unless the decoder
    // met it before its emission threshold.
    Seam again = seam({2, 4}, {116, 120}, {"▁walk", "▁home"});
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(again), (Drops{0, 1}));
    again.suppressedPieces = {"▁walk"};
    again.suppressedTimestamps = {110};
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(again), (Drops{0, 0}));
    // Inconsistent input drops nothing.
    Seam first = seam({2, 3, 4}, {112, 113, 120}, {"▁walk", "ing", "▁home"});
    first.trailingWordStart = 0;
    Seam past = first;
    past.trailingWordStart = 2;
    Seam mismatched = first;
    mismatched.trailingWordStart = 1;
    mismatched.currentPieces.pop_back();
    for (const Seam& s : {first, past, mismatched}) EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(s), (Drops{0, 0}));
}

TEST(AsrManagerStreamingTests, AStreamFedWindowByWindowKeepsEveryWordOnce) {
    tolvane::testing::TempState state;
    testmodels::writeParakeetModelSet(state.root() / "set");
    AsrManager manager(ASRConfig::defaultConfig(), AsrModels::loadLocal(state.root() / "set", {}));
    // 30 s; "xylophone" crosses the end of the first window (frame 187) and
    // "quizzical" that of the second (frame 312).
    testmodels::FrameCodedSpeech speech;
    speech.say(10, "we hear the band").say(150, "play a").say(183, "xylophone").say(230, "and drums")
        .say(309, "quizzical").say(340, "tunes end");
    const std::vector<float> samples = speech.render(480000);

    std::vector<int> kept;
    std::vector<int> keptFrames;
    TdtDecoderState decoderState(manager.decoderLayerCount());
    int droppedAtSeams = 0;
    for (const std::int64_t start : {0, 160000, 320000}) {
        const std::int64_t end = std::min<std::int64_t>(start + 240000, 480000);
        AsrManager::StreamWindow window;
        window.samples.assign(samples.begin() + start, samples.begin() + end);
        window.previousTokens = kept;
        window.previousTokenTimestamps = keptFrames;
        window.globalFrameOffset = static_cast<int>(start / 1280);
        window.isLastChunk = end == 480000;
        const auto result = manager.transcribeChunk(window, decoderState);
        ASSERT_EQ(result.tokens.size(), result.timestamps.size());
        droppedAtSeams += result.droppedPreviousTokens;
        kept.resize(kept.size() - static_cast<std::size_t>(result.droppedPreviousTokens));
        keptFrames.resize(kept.size());
        kept.insert(kept.end(), result.tokens.begin(), result.tokens.end());
        for (const int frame : result.timestamps) keptFrames.push_back(frame + window.globalFrameOffset);
    }
    EXPECT_EQ(manager.convertTokensToText(kept), speech.text());
    // Every token at the frame it was coded on.
    std::vector<int> codedFrames;
    for (const auto& word : speech.words()) {
        for (std::size_t i = 0; i < testmodels::tokensFor(word.text).size(); ++i) {
            codedFrames.push_back(word.frame + static_cast<int>(i));
        }
    }
    EXPECT_EQ(keptFrames, codedFrames);
    // The cut words "xylo" and "qui" gave way to their whole forms.
    EXPECT_EQ(droppedAtSeams, 4 + 3);
}

}  // namespace
}  // namespace sonarith
