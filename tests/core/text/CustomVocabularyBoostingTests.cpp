// Recognition-time boosting: term sets from custom words, and the rescorer's
// preparation, cache and rescoring over a scripted keyword-spotting backend.

#include "base/Error.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/text/CtcKeywordBoostingBackend.hpp"
#include "core/text/CustomVocabularyBoosting.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/vocabulary/CtcTestModels.hpp"
#include "tests/support/Latch.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tolvane {
namespace {

using Vocabulary = CustomVocabularyBoostingVocabulary;
using BoostingError = CustomVocabularyBoostingError;

CustomWord word(std::string text, std::optional<std::string> replacement = std::nullopt, bool enabled = true) {
    return {UUID(), std::move(text), std::move(replacement), CustomWord::Source::manual, enabled, Date(), Date()};
}

// A backend whose parts follow a script: terms starting with "x" yield no
// token, model loads and set preparations can be held at a gate or made to fail, and the spotter and
// rescorer answer what the test put in.
class ScriptedBackend final : public CtcKeywordBoostingBackend {
public:
    std::atomic<int> downloads{0};
    std::atomic<int> spotterBuilds{0};
    std::exception_ptr downloadFailure;
    SpotKeywordsResult spotResult;
    RescoreOutput rescoreOutput;
    std::optional<CtcTokenRescoreRequest> lastRescore;

    void hold() { gate_.close(); }
    void release() { gate_.open(); }

    std::filesystem::path downloadModels(const std::optional<std::filesystem::path>& folder, CtcModelVariant variant,
                                         bool force, std::stop_token) override {
        EXPECT_EQ(variant, CtcModelVariant::ctc110m);
        EXPECT_FALSE(force);
        ++downloads;
        gate_.pass();
        std::unique_lock lock(mutex_);
        if (downloadFailure) std::rethrow_exception(std::exchange(downloadFailure, nullptr));
        return *folder;
    }
    std::shared_ptr<Models> loadModels(const std::filesystem::path&, CtcModelVariant) override {
        return std::make_shared<FakeModels>();
    }
    std::shared_ptr<Tokenizer> loadTokenizer(const std::filesystem::path& folder) override {
        EXPECT_EQ(folder, "/models/parakeet-ctc");
        return std::make_shared<FakeTokenizer>();
    }
    std::shared_ptr<Spotter> makeSpotter(std::shared_ptr<Models>, int blankId) override {
        EXPECT_EQ(blankId, 1024);
        ++spotterBuilds;
        gate_.pass();
        return std::make_shared<FakeSpotter>(*this);
    }
    std::shared_ptr<Rescorer> makeRescorer(std::shared_ptr<Spotter>, const CustomVocabularyContext& context,
                                           const std::optional<std::filesystem::path>& directory) override {
        EXPECT_EQ(directory, std::filesystem::path("/models/parakeet-ctc"));
        EXPECT_FLOAT_EQ(context.alpha, 0.5f);
        EXPECT_FLOAT_EQ(context.minCtcScore, -12.0f);
        EXPECT_EQ(context.minTermLength, 3);
        for (const auto& term : context.terms) EXPECT_EQ(term.weight, 10.0f);
        return std::make_shared<FakeRescorer>(*this);
    }

private:
    struct FakeModels final : Models {
        std::size_t vocabularySize() const override { return 1024; }
    };
    struct FakeTokenizer final : Tokenizer {
        std::vector<int> encode(std::string_view text) override {
            if (text.starts_with('x')) return {};
            return {static_cast<int>(text.size())};
        }
    };
    struct FakeSpotter final : Spotter {
        explicit FakeSpotter(ScriptedBackend& backend) : backend(backend) {}
        SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>&, const CustomVocabularyContext&,
                                                    std::optional<float> minScore) override {
            EXPECT_FALSE(minScore);
            return backend.spotResult;
        }
        ScriptedBackend& backend;
    };
    struct FakeRescorer final : Rescorer {
        explicit FakeRescorer(ScriptedBackend& backend) : backend(backend) {}
        RescoreOutput ctcTokenRescore(const CtcTokenRescoreRequest& request) override {
            backend.lastRescore = request;
            return backend.rescoreOutput;
        }
        ScriptedBackend& backend;
    };

    std::mutex mutex_;
    testing::Latch gate_{true};
};

class CustomVocabularyBoostingTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    SonarithCustomVocabularyRescorer rescorer{backend, [] { return std::filesystem::path("/models/parakeet-ctc"); }};

    static CustomVocabularyRescoringRequest request(const Vocabulary& vocabulary) {
        return {.transcript = "deploy to cube and eighties",
                .tokenTimings = std::vector<sonarith::TokenTiming>{{"▁deploy", 5, 0.0, 0.4, 0.9f}},
                .audioSamples = std::vector<float>(1600, 0.0f),
                .vocabulary = vocabulary};
    }
    template <typename F>
    static BoostingError::Kind boostingError(F&& body) {
        try {
            body();
        } catch (const BoostingError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no boosting error";
        return BoostingError::Kind::unpreparedVocabulary;
    }
};

TEST(CustomVocabularyTermsTest, CanonicalTermsAndTheirHash) {
    EXPECT_EQ(Vocabulary::empty().contentHash, "cbf29ce484222325");
    EXPECT_EQ(Vocabulary::withTerms({" ", "\n"}), Vocabulary::empty());

    const auto folded = Vocabulary::withTerms({"kubernetes", "Kubernetes", "K\xC3\xBC" "bernetes"});
    EXPECT_EQ(folded.terms, std::vector<std::string>{"Kubernetes"});
    const auto sorted = Vocabulary::withTerms({" zeta ", "Alpha", "beta"});
    EXPECT_EQ(sorted.terms, (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(sorted, Vocabulary::withTerms({"beta", "zeta", "Alpha"}));
    // The separator keeps "ab","c" and "a","bc" apart.
    EXPECT_NE(Vocabulary::contentHashOf({"ab", "c"}), Vocabulary::contentHashOf({"a", "bc"}));
    // FNV-1a of "a" then 0xFF.
    EXPECT_EQ(Vocabulary::contentHashOf({"a"}), "089bc907b544c769");
}

TEST(CustomVocabularyTermsTest, MappingKeepsEnabledAnchorsOfThreeCharactersOrMore) {
    const auto vocabulary = Vocabulary::mapping(
        {word("ok"), word("Zo\xC3\xAB"), word("rule", "Rule"), word("spaced", "   "), word("off", std::nullopt, false),
         word("  tab\t")},
        CustomVocabularyBoostingConfiguration::minTermLength);
    EXPECT_EQ(vocabulary.terms, (std::vector<std::string>{"spaced", "tab", "Zo\xC3\xAB"}));
}

TEST(CustomVocabularyTermsTest, RepositoryProviderReadsEnabledWordsAndFallsBackToEmpty) {
    auto manager = DatabaseManager::inMemory();
    auto repository = std::make_shared<CustomWordRepository>(manager.dbQueue());
    repository->save(word("Tolvane"));
    repository->save(word("disabled", std::nullopt, false));
    const auto provider = makeRepositoryCustomVocabularyBoostingTermProvider(repository);
    EXPECT_EQ(provider->currentVocabulary().terms, std::vector<std::string>{"Tolvane"});

    manager.dbQueue()->inDatabase([](Database& db) { db.execute("DROP TABLE custom_words"); });
    platform::ScopedLogCapture log;
    EXPECT_EQ(provider->currentVocabulary(), Vocabulary::empty());
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("custom_vocabulary_fetch_failed error_type=")) << messages[0];
}

TEST_F(CustomVocabularyBoostingTest, TheEmptyVocabularyNeedsNoPreparationAndPassesThrough) {
    EXPECT_TRUE(rescorer.isPrepared(Vocabulary::empty()));
    rescorer.prepare(Vocabulary::empty());
    EXPECT_EQ(backend->downloads, 0);
    EXPECT_EQ(rescorer.rescore(request(Vocabulary::empty())),
              (CustomVocabularyRescoringResult{.text = "deploy to cube and eighties"}));

    // Without samples or timings even an unprepared set passes through.
    auto noSamples = request(Vocabulary::withTerms({"Kubernetes"}));
    noSamples.audioSamples.clear();
    EXPECT_EQ(rescorer.rescore(noSamples).text, noSamples.transcript);
    auto noTimings = request(Vocabulary::withTerms({"Kubernetes"}));
    noTimings.tokenTimings.reset();
    EXPECT_EQ(rescorer.rescore(noTimings).text, noTimings.transcript);
}

TEST_F(CustomVocabularyBoostingTest, RescoringReportsDetectedAndAppliedTermsOnce) {
    const auto vocabulary = Vocabulary::withTerms({"Kubernetes", "xenon"});
    EXPECT_FALSE(rescorer.isPrepared(vocabulary));
    EXPECT_EQ(boostingError([&] { (void)rescorer.rescore(request(vocabulary)); }),
              BoostingError::Kind::unpreparedVocabulary);
    platform::ScopedLogCapture log;
    rescorer.prepare(vocabulary);
    EXPECT_TRUE(rescorer.isPrepared(vocabulary));

    // No log-probabilities: pass-through.
    EXPECT_EQ(rescorer.rescore(request(vocabulary)).text, "deploy to cube and eighties");

    backend->spotResult = {.detections = {{.term = "Kubernetes"}, {.term = "Kubernetes"}},
                           .logProbs = {{-0.1f, -2.0f}},
                           .frameDuration = 0.08};
    backend->rescoreOutput = {
        .text = "deploy to Kubernetes and Kubernetes",
        .replacements = {{.originalWord = "cube", .replacementWord = "Kubernetes", .shouldReplace = true},
                         {.originalWord = "eighties", .replacementWord = "Kubernetes", .shouldReplace = true},
                         {.originalWord = "deploy", .replacementWord = "xenon", .shouldReplace = false}},
        .wasModified = true};
    const auto result = rescorer.rescore(request(vocabulary));
    EXPECT_EQ(result, (CustomVocabularyRescoringResult{.text = "deploy to Kubernetes and Kubernetes",
                                                       .detectedTerms = {"Kubernetes"},
                                                       .appliedTerms = {"Kubernetes"},
                                                       .replacementCount = 2}));
    ASSERT_TRUE(backend->lastRescore);
    EXPECT_FLOAT_EQ(backend->lastRescore->cbw, 4.5f);
    EXPECT_DOUBLE_EQ(backend->lastRescore->marginSeconds, 0.1);
    EXPECT_FLOAT_EQ(backend->lastRescore->minSimilarity, 0.65f);
    EXPECT_DOUBLE_EQ(backend->lastRescore->frameDuration, 0.08);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "custom_vocabulary_boost_loaded terms=1"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "custom_vocabulary_boost_applied terms=2 replacements=2"),
              messages.end());
}

TEST_F(CustomVocabularyBoostingTest, ASetWithoutTokensFailsAndIsForgotten) {
    const auto vocabulary = Vocabulary::withTerms({"xylophone", "xenon"});
    EXPECT_EQ(boostingError([&] { rescorer.prepare(vocabulary); }), BoostingError::Kind::emptyTokenizedVocabulary);
    EXPECT_FALSE(rescorer.isPrepared(vocabulary));
    EXPECT_FALSE(rescorer.hasPreparationInFlight(vocabulary.contentHash));
    EXPECT_EQ(boostingError([&] { rescorer.prepare(vocabulary); }), BoostingError::Kind::emptyTokenizedVocabulary);
    EXPECT_EQ(backend->downloads, 1);  // the model set itself stays loaded
}

TEST_F(CustomVocabularyBoostingTest, TheLeastRecentlyUsedOfFourSetsIsEvicted) {
    const std::vector<Vocabulary> sets = {Vocabulary::withTerms({"first"}), Vocabulary::withTerms({"second"}),
                                          Vocabulary::withTerms({"third"}), Vocabulary::withTerms({"fourth"})};
    for (const auto& set : sets) rescorer.prepare(set);
    EXPECT_FALSE(rescorer.isPrepared(sets[0]));
    for (std::size_t i = 1; i < sets.size(); ++i) EXPECT_TRUE(rescorer.isPrepared(sets[i])) << i;
    EXPECT_EQ(boostingError([&] { (void)rescorer.rescore(request(sets[0])); }),
              BoostingError::Kind::unpreparedVocabulary);

    // Finding a prepared set counts as a use: "second" survives the next one.
    rescorer.prepare(sets[1]);
    rescorer.prepare(Vocabulary::withTerms({"fifth"}));
    EXPECT_TRUE(rescorer.isPrepared(sets[1]));
    EXPECT_FALSE(rescorer.isPrepared(sets[2]));
    EXPECT_EQ(backend->downloads, 1);
    EXPECT_EQ(backend->spotterBuilds, 5);
}

TEST_F(CustomVocabularyBoostingTest, ConcurrentPreparationsShareOneLoad) {
    const auto vocabulary = Vocabulary::withTerms({"Kubernetes"});
    platform::ScopedLogCapture log;
    backend->hold();
    std::vector<std::jthread> callers;
    for (int i = 0; i < 2; ++i) callers.emplace_back([&] { rescorer.prepare(vocabulary); });
    EXPECT_TRUE(testing::waitUntil(
        [&] { return backend->downloads > 0 && rescorer.hasPreparationInFlight(vocabulary.contentHash); }));
    backend->release();
    callers.clear();
    EXPECT_TRUE(rescorer.isPrepared(vocabulary));
    EXPECT_EQ(backend->downloads, 1);
    EXPECT_EQ(backend->spotterBuilds, 1);
    int loaded = 0;
    for (const auto& message : log.messages()) loaded += message.starts_with("custom_vocabulary_boost_loaded") ? 1 : 0;
    EXPECT_EQ(loaded, 1);
}

TEST_F(CustomVocabularyBoostingTest, AFailedOrCancelledPreparationLeavesNoTaskBehind) {
    const auto vocabulary = Vocabulary::withTerms({"Kubernetes"});
    backend->downloadFailure = std::make_exception_ptr(CancellationError());
    EXPECT_THROW(rescorer.prepare(vocabulary), CancellationError);
    EXPECT_FALSE(rescorer.hasPreparationInFlight(vocabulary.contentHash));
    rescorer.prepare(vocabulary);
    EXPECT_TRUE(rescorer.isPrepared(vocabulary));
    EXPECT_EQ(backend->downloads, 2);

    // A caller that stops waiting leaves the running preparation to the others.
    const auto other = Vocabulary::withTerms({"Tolvane"});
    std::stop_source stop;
    backend->hold();
    EXPECT_THROW(
        {
            std::jthread canceller([&] {
                EXPECT_TRUE(testing::waitUntil([&] { return rescorer.hasPreparationInFlight(other.contentHash); }));
                stop.request_stop();
            });
            rescorer.prepare(other, stop.get_token());
        },
        CancellationError);
    EXPECT_TRUE(rescorer.hasPreparationInFlight(other.contentHash));
    backend->release();
    rescorer.prepare(other);
    EXPECT_TRUE(rescorer.isPrepared(other));
}

TEST(CustomVocabularyDefaultBackendTest, TheUnavailableBackendFailsPreparation) {
    SonarithCustomVocabularyRescorer rescorer(makeUnavailableCtcKeywordBoostingBackend(),
                                              [] { return std::filesystem::path("/models/parakeet-ctc"); });
    try {
        rescorer.prepare(Vocabulary::withTerms({"Kubernetes"}));
        FAIL() << "prepared without a keyword model";
    } catch (const CtcKeywordModelUnavailableError& error) {
        EXPECT_EQ(error.description(), "The keyword-spotting model for vocabulary boosting is not part of this build.");
    }
    EXPECT_FALSE(rescorer.isPrepared(Vocabulary::withTerms({"Kubernetes"})));
}

// The default backend runs the speech package's parts: generated CTC
// bundles fetched from a model hub on 127.0.0.1, then a real rescoring.
TEST(CustomVocabularyDefaultBackendTest, PreparesAndRescoresWithTheCtcModels) {
    testing::TempState state;
    for (std::string_view name : sonarith::HFClient::tokenVariables) state.setEnv(std::string(name), std::nullopt);
    const auto source = state.root() / "published";
    sonarith::testing::writeCtcModelFolder(source);
    sonarith::testing::FakeHub hub(state, std::string(sonarith::rawValue(sonarith::Repo::parakeetCtc110m)));
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            hub.putFolder(name, entry.path());
        } else {
            hub.put(name, sonarith::testing::readText(entry.path()));
        }
    }
    hub.publish();

    const auto rescorer = makeSonarithCustomVocabularyRescorer();
    const auto vocabulary = Vocabulary::withTerms({"kube"});
    rescorer->prepare(vocabulary);
    EXPECT_TRUE(rescorer->isPrepared(vocabulary));

    // Silence, "▁kub" for two blocks of 0.125 s, "e" for two, silence.
    std::vector<std::int64_t> blocks(10, sonarith::testing::kBlank);
    blocks.insert(blocks.end(), {8, 8, 5, 5});
    blocks.resize(32, sonarith::testing::kBlank);
    const std::vector<sonarith::TokenTiming> timings{{"\u2581we", 0, 0.2, 0.4, 1.0f},
                                                     {"\u2581kub", 0, 1.25, 1.75, 1.0f}};
    const auto result = rescorer->rescore({.transcript = "we kub",
                                           .tokenTimings = timings,
                                           .audioSamples = sonarith::testing::spell(blocks),
                                           .vocabulary = vocabulary});
    EXPECT_EQ(result, (CustomVocabularyRescoringResult{.text = "we kube",
                                                       .detectedTerms = {"kube"},
                                                       .appliedTerms = {"kube"},
                                                       .replacementCount = 1}));
}

}  // namespace
}  // namespace tolvane
