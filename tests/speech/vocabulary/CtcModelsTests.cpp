// The CTC model set, its tokenizers and the keyword spotter: generated
// bundles fetched from a model hub on 127.0.0.1, function models for the
// output layouts and window edges, and hand-made matrices for the spotting
// rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "platform/log/LogSinks.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/vocabulary/CtcKeywordSpotter.hpp"
#include "speech/vocabulary/CtcModels.hpp"
#include "speech/vocabulary/CtcTokenizer.hpp"
#include "speech/vocabulary/CustomVocabularyContext.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/vocabulary/CtcTestModels.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;
using testing::FunctionCtcModels;
using testing::FunctionLayout;
using testing::kBlank;
using testing::writeText;
using Ids = std::vector<std::int64_t>;

constexpr float kSpotterInfinity = std::numeric_limits<float>::infinity();

using tolvane::testing::failureOf;

bool logged(const platform::ScopedLogCapture& log, const std::string& message) {
    const auto messages = log.messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

CustomVocabularyContext spotterVocabularyOf(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 0) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength};
}

class CtcModelsTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        for (std::string_view name : HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
    }

    // A tokenizer folder holding `json` as "tokenizer.json".
    fs::path tokenizerFolder(const std::string& json) {
        const fs::path folder = state_.root() / ("tok" + std::to_string(folders_++));
        writeText(folder / "tokenizer.json", json);
        return folder;
    }

    tolvane::testing::TempState state_;
    int folders_ = 0;
};

// ---------------------------------------------------------------- Models through the hub

TEST_F(CtcModelsTests, DownloadLoadEncodeAndSpotAgainstTheHub) {
    const fs::path source = state_.root() / "published";
    testing::writeCtcModelFolder(source);
    FakeHub hub(state_, std::string(rawValue(Repo::parakeetCtc110m)));
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            hub.putFolder(name, entry.path());
        } else {
            hub.put(name, testing::readText(entry.path()));
        }
    }
    hub.publish();

    // The model hub's models folder: $XDG_DATA_HOME/Sonarith/Models here.
    const fs::path expected = state_.root() / "data" / "Sonarith" / "Models" / "parakeet-ctc-110m-coreml";
    ASSERT_EQ(defaultModelsDirectory(Repo::parakeetCtc110m), expected);
    const fs::path folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m);
    EXPECT_EQ(folder, expected);
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));

    const CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    ASSERT_TRUE(models.melSpectrogram && models.encoder);
    EXPECT_EQ(models.vocabulary.size(), 10u);
    EXPECT_EQ(models.configuration.computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);

    const auto tokenizer = CtcTokenizer::load(folder);
    const Ids ids = tokenizer->encode("Kube");
    EXPECT_EQ(ids, (Ids{8, 5}));

    // Silence, "▁kub" for two blocks, "e" for two, silence: 32 blocks.
    std::vector<std::int64_t> blocks(10, kBlank);
    blocks.insert(blocks.end(), {8, 8, 5, 5});
    blocks.resize(32, kBlank);
    const CtcKeywordSpotter spotter(models, static_cast<std::int64_t>(models.vocabulary.size()));
    const auto result = spotter.spotKeywordsWithLogProbs(
        testing::spell(blocks),
        spotterVocabularyOf({CustomVocabularyTerm("kube", 5.0f, std::nullopt, std::nullopt, ids)}));
    EXPECT_EQ(result.totalFrames, 32);
    EXPECT_DOUBLE_EQ(result.frameDuration, 0.125);
    ASSERT_EQ(result.detections.size(), 1u);
    const auto& detection = result.detections.front();
    EXPECT_EQ(detection.term.text, "kube");
    EXPECT_EQ(detection.startFrame, 10);
    EXPECT_EQ(detection.endFrame, 14);
    EXPECT_DOUBLE_EQ(detection.startTime, 1.25);
    EXPECT_DOUBLE_EQ(detection.endTime, 1.75);
    EXPECT_GT(detection.score, -1.0f);

    // Present now: no request, and the log says so.
    const auto requests = hub.fileRequestCount();
    platform::ScopedLogCapture log;
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m), folder);
    EXPECT_TRUE(logged(log, "CTC models already present at: " + folder.string()));
    EXPECT_EQ(hub.fileRequestCount(), requests);

    // A vocabulary file gets CTC ids; ids the file gave are not kept.
    const fs::path file = state_.root() / "vocab.json";
    writeText(file, R"({"terms": [{"text": "Kube", "tokenIds": [1, 2]}, {"text": "Kubes", "weight": 2}]})");
    const auto loaded = CustomVocabularyContext::loadWithCtcTokens(file, CtcModelVariant::ctc110m);
    ASSERT_EQ(loaded.vocab.terms.size(), 2u);
    EXPECT_EQ(loaded.vocab.terms[0].tokenIds, std::nullopt);
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds, (Ids{8, 5}));
    EXPECT_EQ(loaded.vocab.terms[1].ctcTokenIds, (Ids{8, 5, 9}));
    EXPECT_EQ(loaded.vocab.terms[1].weight, 2.0f);
    EXPECT_EQ(loaded.models.vocabulary.size(), 10u);
    EXPECT_EQ(hub.fileRequestCount(), requests);
}

// ---------------------------------------------------------------- Direct loading and the vocabulary

TEST_F(CtcModelsTests, LoadDirectNamesTheMissingPiece) {
    const fs::path folder = state_.root() / "direct";
    testing::writeCtcModelFolder(folder);
    EXPECT_EQ(CtcModels::loadDirect(folder, CtcModelVariant::ctc06b).vocabulary.size(), 10u);

    fs::remove(folder / "vocab.json");
    EXPECT_EQ(failureOf([&] { (void)CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); }),
              "ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());

    fs::remove_all(folder / "AudioEncoder.mlmodelc");
    platform::ScopedLogCapture log;
    EXPECT_EQ(failureOf([&] { (void)CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); }),
              "ASR model 'AudioEncoder' not found at: " + (folder / "AudioEncoder.mlmodelc").string());
    EXPECT_TRUE(logged(log, "Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string()));
    EXPECT_FALSE(CtcModels::modelsExist(folder));
}

TEST_F(CtcModelsTests, VocabularyKeysAndShapes) {
    const fs::path folder = state_.root() / "vocab";
    const auto read = [&](const std::string& json) {
        writeText(folder / "vocab.json", json);
        return CtcModels::loadVocabulary(folder);
    };
    EXPECT_EQ(read(R"({"0": "a", "1": "b", "x": "c"})"), (CtcVocabulary{{0, "a"}, {1, "b"}}));
    EXPECT_EQ(read(R"({"+7": "a", "-2": "b", "": "c", " 3": "d", "99999999999999999999": "e"})"),
              (CtcVocabulary{{7, "a"}, {-2, "b"}}));
    EXPECT_TRUE(read(R"({"0": "a", "1": 2})").empty());
    platform::ScopedLogCapture log;
    EXPECT_TRUE(read(R"(["a", "b"])").empty());
    EXPECT_TRUE(logged(log, "Loaded CTC vocabulary with 0 tokens from " + (folder / "vocab.json").string()));
    EXPECT_THROW((void)read("{"), std::exception);
}

TEST_F(CtcModelsTests, VariantsAndFolders) {
    EXPECT_EQ(fromRaw<CtcModelVariant>("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_EQ(fromRaw<CtcModelVariant>("CTC110M"), std::nullopt);
    EXPECT_EQ(fromRaw<CtcModelVariant>(""), std::nullopt);
    EXPECT_EQ(allCases<CtcModelVariant>.size(), 2u);
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).filename(), "parakeet-ctc-0.6b-coreml");
    // The tokenizer's own folder is always the 110M one.
    EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(), CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
    EXPECT_EQ(failureOf([] { (void)CtcTokenizer::load(); }),
              "tokenizer.json not found at " +
                  (CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json").string());

    // A forced download removes a symlinked target as a link, never what it points to.
    const fs::path elsewhere = state_.root() / "elsewhere";
    writeText(elsewhere / "keep.txt", "x");
    const fs::path link = state_.root() / "models" / "parakeet-ctc-110m-coreml";
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(elsewhere, link);
    ModelHub::setOfflineMode(true);
    EXPECT_THROW((void)CtcModels::download(link, CtcModelVariant::ctc110m, true), std::exception);
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_FALSE(fs::is_symlink(link));
}

// ---------------------------------------------------------------- Tokenizer

TEST_F(CtcModelsTests, TokenizerLoadFailuresDescribeThemselves) {
    const fs::path none = state_.root() / "none";
    EXPECT_EQ(failureOf([&] { (void)CtcTokenizer::load(none); }),
              "tokenizer.json not found at " + (none / "tokenizer.json").string());
    EXPECT_EQ(failureOf([&] { (void)BpeTokenizer::load(none); }),
              "tokenizer.json not found at " + (none / "tokenizer.json").string());
    const std::string prefix = "Failed to initialize HuggingFace tokenizer: ";
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"([1])", "Invalid JSON: Root is not a dictionary"},
        {R"({})", "Missing required field: model"},
        {R"({"model": {"type": 3}})", "Missing required field: model.type"},
        {R"({"model": {"type": "Unigram", "vocab": {}}})",
         "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
        {R"({"model": {"type": "BPE", "vocab": {"a": 1.5}, "merges": []}})", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})",
         "Missing required field: model.merges"},
    };
    for (const auto& [json, description] : cases) {
        EXPECT_EQ(failureOf([&, &json = json] { (void)CtcTokenizer::load(tokenizerFolder(json)); }), prefix + description)
            << json;
    }
}

TEST_F(CtcModelsTests, EncodingRules) {
    const auto tokenizer = CtcTokenizer::load(tokenizerFolder(testing::tenPieceTokenizerJSON()));
    EXPECT_EQ(tokenizer->encode(""), (Ids{1}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary(""), Ids{});
    // Case and full-width forms read alike; a second word starts at "▁".
    EXPECT_EQ(tokenizer->encode("KUBE"), tokenizer->encode("kube"));
    EXPECT_EQ(tokenizer->encode("\xEF\xBC\xAB\xEF\xBD\x95\xEF\xBD\x82\xEF\xBD\x85"), (Ids{8, 5}));  // "Ｋｕｂｅ"
    EXPECT_EQ(tokenizer->encode("kube kube"), (Ids{8, 5, 8, 5}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("kube"), (Ids{2, 7, 5}));
    // Unknown symbols take the added "<unk>".
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("kx"), (Ids{2, 0}));
    EXPECT_EQ(tokenizer->encodeVariants("kube"), (std::vector<Ids>{{8, 5}, {2, 7, 5}}));

    // (a, a) on a, a, a: aa then a; an added token equal to a piece wins;
    // "<unk>" only in the vocabulary serves unknown symbols; merge strings
    // cut at their first inner space.
    const auto rules = BpeTokenizer::load(tokenizerFolder(
        R"({"added_tokens": [{"id": 40, "content": "aa"}, {"content": "x"}],
            "model": {"type": "BPE", "vocab": {"a": 1, "aa": 2, "<unk>": 3, "▁": 4, "e\u0301": 5},
                      "merges": ["a a", " b c d", "nospace", "x "]}})"));
    EXPECT_EQ(rules->merges(), (std::vector<std::pair<std::string, std::string>>{{"a", "a"}, {"b", "c d"}}));
    EXPECT_EQ(rules->encode("aaa", false, false), (Ids{40, 1}));
    EXPECT_EQ(rules->encode("q", false, false), (Ids{3}));
    // A piece stored decomposed matches the composed letter.
    EXPECT_EQ(rules->encode("\xC3\xA9", false, false), (Ids{5}));
    EXPECT_EQ(CtcTokenizer(rules).encodeVariants("a").size(), 2u);

    const auto same = CtcTokenizer::load(tokenizerFolder(
        R"({"model": {"type": "BPE", "vocab": {"q": 7}, "merges": []}})"));
    EXPECT_EQ(same->encode(""), (Ids{0}));
}

// ---------------------------------------------------------------- Spotter windows and layouts

TEST_F(CtcModelsTests, WindowsCoverTheAudio) {
    using Windows = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(CtcKeywordSpotter::windows(240001), (Windows{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(CtcKeywordSpotter::windows(500000), (Windows{{0, 240000}, {208000, 448000}, {416000, 500000}}));

    const auto run = [](std::size_t count, FunctionLayout layout = {}) {
        FunctionCtcModels models(std::move(layout));
        std::vector<float> samples(count);
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i);
        const CtcKeywordSpotter spotter(models.models(), kBlank);
        auto result = spotter.spotKeywordsWithLogProbs(samples, spotterVocabularyOf({}));
        return std::pair{result, models.windows()};
    };
    const auto windowsOf = [](const std::vector<testing::RecordedWindow>& recorded) {
        Windows result;
        for (const auto& window : recorded) {
            result.emplace_back(static_cast<std::int64_t>(window.firstSample),
                                static_cast<std::int64_t>(window.firstSample) + window.length);
        }
        return result;
    };

    auto [empty, none] = run(0);
    EXPECT_EQ(empty, SpotKeywordsResult{});
    EXPECT_TRUE(none.empty());

    auto [full, one] = run(240000);
    EXPECT_EQ(windowsOf(one), (Windows{{0, 240000}}));
    EXPECT_EQ(full.totalFrames, 120);
    EXPECT_DOUBLE_EQ(full.frameDuration, 0.125);
    EXPECT_TRUE(one.front().encoderHadFlag);

    auto [twoWindows, two] = run(240001);
    EXPECT_EQ(windowsOf(two), (Windows{{0, 240000}, {208000, 240001}}));

    auto [long3, three] = run(500000);
    EXPECT_EQ(windowsOf(three), (Windows{{0, 240000}, {208000, 448000}, {416000, 500000}}));
    EXPECT_DOUBLE_EQ(long3.frameDuration, 0.125);
    // 120 + (120 − 16) + (⌈84000 / 2000⌉ − 16) frames.
    EXPECT_EQ(long3.totalFrames, 120 + 120 + 42 - 16 - 16);

    auto [shortAudio, shortWindow] = run(16000);
    EXPECT_EQ(shortAudio.totalFrames, 8);
    EXPECT_DOUBLE_EQ(shortAudio.frameDuration, 0.125);

    // One-dimensional fp16 audio; four-dimensional features take their mel
    // length from dimension 2 even with "mel_length"; a [1, V, 1, T] head
    // named "ctc_head_output".
    FunctionLayout layout;
    layout.audioShape = {240000};
    layout.audioType = platform::MLMultiArrayDataType::float16;
    layout.melShape = {1, 80, 96, 1};
    layout.melLength = 7;
    layout.headShape = {1, 11, 1, 120};
    layout.headName = "ctc_head_output";
    layout.logit = [](std::int64_t frame, std::int64_t token) { return token == frame % 11 ? 5.0f : 0.0f; };
    auto [transposed, recorded] = run(240000, layout);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].audioShape, (std::vector<std::int64_t>{240000}));
    EXPECT_EQ(recorded[0].audioType, platform::MLMultiArrayDataType::float16);
    EXPECT_EQ(recorded[0].encoderMelLength, 96);
    ASSERT_EQ(transposed.logProbs.size(), 120u);
    const auto& row = transposed.logProbs[3];
    EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), 3);
    double total = 0;
    for (const float value : row) total += std::exp(static_cast<double>(value));
    EXPECT_NEAR(total, 1.0, 1e-5);

    // Three-dimensional features without "mel_length": the last dimension.
    FunctionLayout plain;
    plain.melShape = {1, 80, 64};
    EXPECT_EQ(run(1000, plain).second.front().encoderMelLength, 64);
}

TEST_F(CtcModelsTests, ModelFailuresEndTheCall) {
    const auto failure = [](FunctionLayout layout, std::size_t count = 1000) {
        FunctionCtcModels models(std::move(layout));
        const CtcKeywordSpotter spotter(models.models(), kBlank);
        return failureOf([&] {
            (void)spotter.spotKeywordsWithLogProbs(std::vector<float>(count, 0.1f), spotterVocabularyOf({}));
        });
    };
    FunctionLayout rank2;
    rank2.headShape = {1, 2};
    EXPECT_EQ(failure(rank2), "ASR processing failed: Unexpected CTC output rank: [1, 2]");
    FunctionLayout rank5;
    rank5.headShape = {1, 1, 1, 1, 1};
    EXPECT_EQ(failure(rank5, 300000), "ASR processing failed: Unexpected CTC output rank: [1, 1, 1, 1, 1]");
    FunctionLayout noHead;
    noHead.headName = "other";
    EXPECT_EQ(failure(noHead),
              "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
              "ctc_head_output)");
    FunctionLayout noFeatures;
    noFeatures.melFeaturesMissing = true;
    EXPECT_EQ(failure(noFeatures), "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model");
    FunctionLayout badLength;
    badLength.melLength = 0;
    EXPECT_EQ(failure(badLength), "ASR processing failed: Invalid mel_length for CTC encoder input");
}

TEST_F(CtcModelsTests, RowsAverageInTheProbabilityDomain) {
    const std::vector<float> row{-0.5f, -1.0f, -3.0f};
    const std::vector<float> dead(3, -kSpotterInfinity);
    const auto averaged = CtcKeywordSpotter::averageLogRows(row, dead);
    for (std::size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(averaged[i], row[i] - std::log(2.0f), 1e-6);
    const auto same = CtcKeywordSpotter::averageLogRows(row, row);
    for (std::size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(same[i], row[i], 1e-6);
    EXPECT_EQ(CtcKeywordSpotter::averageLogRows(dead, std::vector<float>(2, -kSpotterInfinity)),
              std::vector<float>(2, -kSpotterInfinity));

    const auto softened = CtcKeywordSpotter::applyLogSoftmax({{2.0f, 0.0f}, {}}, 1, 2.0f, 0.5f);
    EXPECT_NEAR(softened[0][0], 1.0f - std::log(std::exp(1.0f) + 1.0f), 1e-6);
    EXPECT_NEAR(softened[0][1], -std::log(std::exp(1.0f) + 1.0f) - 0.5f, 1e-6);
    EXPECT_TRUE(softened[1].empty());
}

// ---------------------------------------------------------------- Spotting rules

// N frames, frame i giving token i the log-probability `score` and
// everything else (blank included) −1000: the only alignment scores `score`
// per token.
CtcLogProbs diagonal(std::int64_t tokens, float score) {
    CtcLogProbs rows(static_cast<std::size_t>(tokens), std::vector<float>(8, -1000.0f));
    for (std::int64_t i = 0; i < tokens; ++i) rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = score;
    return rows;
}

TEST_F(CtcModelsTests, ThresholdsRelaxPerTokenOnlyWithAMinimum) {
    FunctionCtcModels functions({});
    const CtcKeywordSpotter spotter(functions.models(), 7);
    struct Case {
        std::int64_t tokens;
        float score;
        std::optional<float> minScore;
        bool found;
    };
    const std::vector<Case> cases{
        {2, -14.9f, std::nullopt, true},  {2, -15.1f, std::nullopt, false}, {7, -15.1f, std::nullopt, false},
        {7, -13.9f, -10.0f, true},        {7, -14.1f, -10.0f, false},       {2, -9.9f, -10.0f, true},
        {2, -10.1f, -10.0f, false},
    };
    for (const auto& c : cases) {
        Ids ids;
        for (std::int64_t i = 0; i < c.tokens; ++i) ids.push_back(i);
        const auto result = spotter.spotKeywordsFromLogProbs(
            diagonal(c.tokens, c.score), 0.08,
            spotterVocabularyOf({CustomVocabularyTerm("term", std::nullopt, std::nullopt, std::nullopt, ids)}),
            c.minScore);
        EXPECT_EQ(result.detections.size(), c.found ? 1u : 0u) << c.tokens << " " << c.score;
    }
}

TEST_F(CtcModelsTests, TermsWithoutUsableIdsOrTooShortAreSkipped) {
    FunctionCtcModels functions({});
    const CtcKeywordSpotter spotter(functions.models(), 7);
    const auto rows = diagonal(2, -1.0f);
    const auto spotted = [&](CustomVocabularyTerm term, std::int64_t minTermLength = 0) {
        return spotter.spotKeywordsFromLogProbs(rows, 0.5, spotterVocabularyOf({std::move(term)}, minTermLength))
            .detections;
    };
    EXPECT_TRUE(spotted(CustomVocabularyTerm("term", std::nullopt, std::nullopt, Ids{0, 1}, Ids{})).empty());
    const auto fallback = spotted(CustomVocabularyTerm("term", std::nullopt, std::nullopt, Ids{0, 1}));
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].startFrame, 0);
    EXPECT_EQ(fallback[0].endFrame, 2);
    EXPECT_DOUBLE_EQ(fallback[0].endTime, 1.0);
    EXPECT_EQ(fallback[0].totalFrames, 2);
    EXPECT_TRUE(spotted(CustomVocabularyTerm("ab", std::nullopt, std::nullopt, std::nullopt, Ids{0, 1}), 3).empty());
    // Characters, not bytes: "éé" + combining mark is three characters.
    EXPECT_EQ(spotted(CustomVocabularyTerm("\xC3\xA9\xC3\xA9x", std::nullopt, std::nullopt, std::nullopt, Ids{0, 1}), 3).size(), 1u);
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs({}, 0.5, spotterVocabularyOf({})), SpotKeywordsResult{});
}

TEST_F(CtcModelsTests, ConstrainedSearchClipsAndFallsBack) {
    FunctionCtcModels functions({});
    const CtcKeywordSpotter spotter(functions.models(), 7);
    CtcLogProbs rows(6, std::vector<float>(8, -50.0f));
    for (auto& row : rows) row[7] = -0.1f;  // blank
    rows[3][2] = -0.2f;
    rows[4][3] = -0.3f;
    const Ids tokens{2, 3};
    const auto found = spotter.ctcWordSpotConstrained(rows, tokens, -5, 99);
    EXPECT_EQ(found.startFrame, 3);
    EXPECT_EQ(found.endFrame, 5);
    EXPECT_LT(found.score, -0.2f);
    EXPECT_GT(found.score, -1.0f);
    const auto inside = spotter.ctcWordSpotConstrained(rows, tokens, 2, 6);
    EXPECT_EQ(inside.startFrame, 3);
    EXPECT_EQ(inside.endFrame, 5);

    EXPECT_EQ(spotter.ctcWordSpotConstrained(rows, tokens, 4, 5), (ConstrainedSpot{-kSpotterInfinity, 4, 4}));
    EXPECT_EQ(spotter.ctcWordSpotConstrained(rows, tokens, 9, 12), (ConstrainedSpot{-kSpotterInfinity, 9, 9}));
    EXPECT_EQ(spotter.ctcWordSpotConstrained(rows, Ids{}, 0, 6), (ConstrainedSpot{-kSpotterInfinity, 0, 0}));
    // A token twice in a row needs a blank between: two frames cannot hold it.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(rows, Ids{2, 2}, 1, 3),
              (ConstrainedSpot{std::numeric_limits<float>::lowest() / 2, 1, 1}));
}

}  // namespace
}  // namespace sonarith
