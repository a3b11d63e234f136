#include "speech/bpe/ByteLevelBPE.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using sonarith::ByteLevelAlphabet::byte;
using sonarith::ByteLevelAlphabet::character;
using sonarith::BytePairMerges;

TEST(ByteLevelAlphabet, EveryByteHasItsOwnPrintableCharacterAndBack) {
    std::set<char32_t> seen;
    for (int b = 0; b < 256; ++b) {
        const char32_t c = character(static_cast<std::uint8_t>(b));
        EXPECT_TRUE(seen.insert(c).second) << b;
        EXPECT_EQ(byte(c), static_cast<std::uint8_t>(b));
    }
    EXPECT_EQ(character('A'), U'A');
    EXPECT_EQ(character(' '), U'\u0120');   // "Ġ"
    EXPECT_EQ(character(0x00), U'\u0100');
    EXPECT_EQ(character(0xAD), U'\u0143');  // the soft hyphen is the last stand-in
    EXPECT_EQ(byte(U' '), std::nullopt);
    EXPECT_EQ(byte(U'\u0144'), std::nullopt);

    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string encoded = sonarith::ByteLevelAlphabet::encode(all);
    EXPECT_EQ(sonarith::ByteLevelAlphabet::decode(encoded), all);
    EXPECT_EQ(sonarith::ByteLevelAlphabet::decode("a b"), std::nullopt);
    EXPECT_EQ(sonarith::ByteLevelAlphabet::decode("\xE2\x82"), std::nullopt);
}

TEST(BytePairMerges, LowestRankMergesFirstUntilNoPairIsKnown) {
    const BytePairMerges merges({{"l", "l"}, {"h", "e"}, {"he", "ll"}, {"e", "l"}, {"a", "a"}, {"l", "l"}});
    EXPECT_EQ(merges.size(), 5U);
    EXPECT_EQ(merges.rank("l", "l"), 0U);  // a repeated pair keeps its first rank
    EXPECT_EQ(merges.merge("hello"), (std::vector<std::string>{"hell", "o"}));
    // "e l" ranks below "l l" only after "l l" has taken the l's.
    EXPECT_EQ(merges.merge("ell"), (std::vector<std::string>{"e", "ll"}));
    EXPECT_EQ(merges.merge("aaa"), (std::vector<std::string>{"aa", "a"}));
    EXPECT_EQ(merges.merge("xyz"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(merges.merge("é€"), (std::vector<std::string>{"é", "€"}));
    EXPECT_TRUE(merges.merge("").empty());

    // The cached answers are the same from several threads.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) EXPECT_EQ(merges.merge("hello"), (std::vector<std::string>{"hell", "o"}));
        });
    }
}

}  // namespace
