// Speed of vocabulary rescoring over a ten-minute transcript (1,500 words,
// 7,500 CTC frames of 0.08 s over 1,025 ids) with vocabularies of 10, 100 and
// 1,000 terms: the term-centric pass (with the spotter rescue for 10 terms),
// and the bare word-by-term similarity table that dominates it.
// rescoring_reference.py computes the same similarity table with Debian's
// python3-levenshtein, so the two can be set side by side.
#include "speech/vocabulary/CtcKeywordSpotter.hpp"
#include "speech/vocabulary/CtcTokenizer.hpp"
#include "speech/vocabulary/VocabularyRescorer.hpp"
#include "speech/vocabulary/VocabularyText.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t blankId = 1024;
constexpr std::size_t transcriptWords = 1500;
constexpr double wordSeconds = 0.4;
constexpr double frameSeconds = 0.08;

// The generator that rescoring_reference.py repeats: a 31-bit linear
// congruential sequence picking syllables.
class Syllables {
public:
    std::string word(int most) {
        static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "pe", "sa", "dor", "fin"};
        std::string text;
        const int count = 1 + next() % most;
        for (int i = 0; i < count; ++i) text += syllables[next() % 12];
        return text;
    }

private:
    int next() {
        state_ = (state_ * 1103515245u + 12345u) % 2147483648u;
        return static_cast<int>(state_ >> 16);
    }
    std::uint64_t state_ = 7;
};

std::vector<std::string> transcript() {
    Syllables generator;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < transcriptWords; ++i) words.push_back(generator.word(3));
    return words;
}

std::vector<std::string> termTexts(std::size_t count) {
    Syllables generator;
    for (std::size_t i = 0; i < 5000; ++i) (void)generator.word(3);  // a stretch of its own
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < count; ++i) terms.push_back(generator.word(4));
    return terms;
}

// One piece per letter, "▁" and "<unk>": every text encodes letter by letter.
fs::path letterTokenizerFolder() {
    const fs::path folder = fs::temp_directory_path() / "tolvane-rescoring-bench";
    fs::create_directories(folder);
    std::string vocab = R"("<unk>": 0, "\u2581": 1)";
    for (char c = 'a'; c <= 'z'; ++c) vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(c - 'a' + 2);
    std::ofstream(folder / "tokenizer.json")
        << R"({"added_tokens": [], "model": {"type": "BPE", "unk_token": "<unk>", "vocab": {)" << vocab
        << R"(}, "merges": []}})";
    return folder;
}

sonarith::CtcLogProbs randomLogProbs(std::size_t frames) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-12.0f, -1.0f);
    sonarith::CtcLogProbs rows(frames, std::vector<float>(blankId + 1));
    for (auto& row : rows) {
        for (auto& x : row) x = value(random);
        row[blankId] = -0.05f;
    }
    return rows;
}

void BM_TermCentricRescoring(benchmark::State& state) {
    const auto folder = letterTokenizerFolder();
    const auto tokenizer = sonarith::CtcTokenizer::load(folder);
    sonarith::CustomVocabularyContext vocabulary{{}, 0.5f, -12.0f, 0.5f, 0.54f, 3};
    for (const auto& text : termTexts(static_cast<std::size_t>(state.range(0)))) {
        vocabulary.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, tokenizer->encode(text));
    }
    sonarith::VocabularyRescorer::Config config;
    config.spotterRescueEnabled = true;  // runs for the 10-term vocabulary only
    const auto rescorer = sonarith::VocabularyRescorer::create(sonarith::CtcKeywordSpotter(sonarith::CtcModels{}, blankId),
                                                               vocabulary, config, folder);
    const auto words = transcript();
    std::string text;
    std::vector<sonarith::TokenTiming> timings;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i ? " " : "") + words[i];
        const double start = static_cast<double>(i) * wordSeconds;
        timings.push_back({"\u2581" + words[i], 0, start, start + wordSeconds * 0.8, 1.0f});
    }
    const auto logProbs =
        randomLogProbs(static_cast<std::size_t>(static_cast<double>(words.size()) * wordSeconds / frameSeconds));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rescorer.ctcTokenRescore(text, timings, logProbs, frameSeconds, 4.5f, 0.5, 0.5f));
    }
    state.counters["terms"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TermCentricRescoring)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SimilarityTable(benchmark::State& state) {
    const auto words = transcript();
    const auto terms = termTexts(static_cast<std::size_t>(state.range(0)));
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (const auto& word : words) {
            for (const auto& term : terms) sum += sonarith::stringSimilarity(word, term);
        }
        benchmark::DoNotOptimize(sum);
    }
    // The reference script prints the same sum.
    state.counters["sum"] = sum;
}
BENCHMARK(BM_SimilarityTable)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
