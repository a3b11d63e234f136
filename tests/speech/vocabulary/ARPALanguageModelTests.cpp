#include "speech/vocabulary/ARPALanguageModel.hpp"

#include "platform/log/LogSinks.hpp"
#include "speech/core/AppLogger.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace sonarith {
namespace {

using Entry = ARPALanguageModel::Entry;

class ARPALanguageModelTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", std::string("1"));
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override { AppLogger::setMirrorsToConsole(true); }

    std::filesystem::path write(const std::string& text) {
        const auto path = state_.root() / "lm.arpa";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::vector<std::string> warnings(const platform::ScopedLogCapture& log) {
        std::vector<std::string> found;
        for (const auto& record : log.records()) {
            if (record.category == "ARPALanguageModel") found.push_back(record.message);
        }
        return found;
    }

    tolvane::testing::TempState state_;
};

TEST_F(ARPALanguageModelTests, ReadsUnigramsAndBigrams) {
    platform::ScopedLogCapture log;
    const auto model = ARPALanguageModel::load(write(
        "\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-1\tword\t-0.5\n-2\tother\n-0.5\tbad\tx\n"
        "\\2-grams:\n-0.25\tword\tother\t-0.1\n-0.3\tword\n\\3-grams:\n-0.1\tword\tother\tword\n\\end\\\n"
        "-1\tlate\n"));
    EXPECT_EQ(model.unigrams.at("word"), (Entry{-2.3025851f, -1.1512926f}));
    EXPECT_EQ(model.unigrams.at("other"), (Entry{-2 * 2.3025851f, 0}));
    EXPECT_EQ(model.unigrams.at("bad").backoff, 0);
    EXPECT_EQ(model.unigrams.size(), 3u);
    EXPECT_EQ(model.bigrams.size(), 1u);
    EXPECT_EQ(model.bigrams.at("word").at("other"), (Entry{-0.25f * 2.3025851f, -0.1f * 2.3025851f}));
    EXPECT_TRUE(warnings(log).empty());

    EXPECT_EQ(model.score("other", "word"), -0.25f * 2.3025851f);  // the bigram, no back-off
    EXPECT_EQ(model.score("word"), -2.3025851f);
    EXPECT_EQ(model.score("missing"), -23.026f);
    EXPECT_EQ(model.score("word", "other"), 0 + -2.3025851f);
    EXPECT_EQ(model.score("word", "word"), -1.1512926f + -2.3025851f);
    EXPECT_EQ(model.score("missing", "word"), -1.1512926f + -23.026f);
    EXPECT_EQ(model.score("other", "nobody"), -2 * 2.3025851f);
}

TEST_F(ARPALanguageModelTests, MalformedLinesAreLoggedAndSkipped) {
    platform::ScopedLogCapture log;
    const auto model = ARPALanguageModel::load(write("junk before\n\\1-grams:\n-1 spaced -0.5\n-1\tkept\n"));
    EXPECT_EQ(warnings(log), (std::vector<std::string>{"Skipping malformed ARPA line: junk before",
                                                       "Skipping malformed ARPA line: -1 spaced -0.5"}));
    EXPECT_EQ(model.unigrams.size(), 1u);
    EXPECT_TRUE(model.unigrams.contains("kept"));
}

TEST_F(ARPALanguageModelTests, LineEndingsAndChunkBoundaries) {
    const auto crlf = ARPALanguageModel::load(write("\\1-grams:\r\n-1\ta\r\n-2\tb"));
    EXPECT_EQ(crlf.unigrams.at("a").logProb, -2.3025851f);
    EXPECT_EQ(crlf.unigrams.at("b").logProb, -2 * 2.3025851f);
    // Lines across the 64 KiB reads, and one line longer than a read.
    std::string text = "\\1-grams:\n";
    for (int i = 0; i < 9000; ++i) text += "-1\tw" + std::to_string(i) + "\n";
    text += "-1\t" + std::string(70000, 'L') + "\n-3\tlast";
    const auto large = ARPALanguageModel::load(write(text));
    EXPECT_EQ(large.unigrams.size(), 9002u);
    EXPECT_TRUE(large.unigrams.contains(std::string(70000, 'L')));
    EXPECT_EQ(large.unigrams.at("last").logProb, -3 * 2.3025851f);
}

TEST_F(ARPALanguageModelTests, InvalidTextStopsTheLoadWithAWarning) {
    platform::ScopedLogCapture log;
    const auto model = ARPALanguageModel::load(write("\\1-grams:\n-1\ta\n-1\t\xff\xfe\n-1\tb\n"));
    EXPECT_EQ(model.unigrams.size(), 1u);
    EXPECT_TRUE(model.unigrams.contains("a"));
    EXPECT_EQ(warnings(log),
              (std::vector<std::string>{"Stopping ARPA load at line 3: not valid UTF-8; later lines are not read"}));
}

TEST_F(ARPALanguageModelTests, MissingFileThrows) {
    try {
        static_cast<void>(ARPALanguageModel::load("/nonexistent/lm.arpa"));
        FAIL() << "no error";
    } catch (const ARPAError& error) {
        EXPECT_EQ(error.description(), "Cannot open ARPA file: /nonexistent/lm.arpa");
        EXPECT_EQ(error.errorCase(), ARPAError::Case::cannotOpen);
        EXPECT_EQ(error.caseName(), "cannotOpen");
    }
    EXPECT_EQ(ARPALanguageModel(), ARPALanguageModel());
}

}  // namespace
}  // namespace sonarith
