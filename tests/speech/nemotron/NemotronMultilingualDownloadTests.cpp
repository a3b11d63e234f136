#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/nemotron/NemotronMultilingualTestSupport.hpp"

namespace sonarith {
namespace {

using namespace sonarith::testing;
using Manager = StreamingNemotronMultilingualAsrManager;

constexpr const char* kVariant = "multilingual/1120ms";

class MultilingualDownloadTests : public MultilingualDecodingTest {
protected:
    fs::path modelsRoot() const { return state_.root() / "models"; }
    fs::path variantFolder(const std::string& variant) const {
        return modelsRoot() / "nemotron-multilingual" / variant;
    }
    // The band-coded variant as the hub serves it, with a package beside the
    // compiled bundles and a plain file named like one.
    void publish(FakeHub& hub, const fs::path& folder) {
        hub.putFolder(kVariant, folder);
        hub.put(std::string(kVariant) + "/encoder.mlpackage/Manifest.json", "{}");
        hub.put(std::string(kVariant) + "/encoder.mlpackage/Data/weights.bin", "w");
        hub.put(std::string(kVariant) + "/notes.mlpackage.txt", "notes");
        hub.publish();
    }
    static std::string hubRepository() { return std::string(remotePath(Repo::nemotronMultilingual)); }
    static bool logged(const platform::ScopedLogCapture& log, const std::string& message) {
        for (const auto& record : log.records()) {
            if (record.message == message) return true;
        }
        return false;
    }
    static std::string loggedStartingWith(const platform::ScopedLogCapture& log, const std::string& prefix) {
        for (const auto& record : log.records()) {
            if (record.message.starts_with(prefix)) return record.message;
        }
        return "";
    }
    // The cached tokenizer with "<blank>" under the blank id and under id 5.
    static std::string corruptTokenizer(const fs::path& file) {
        std::string text = readText(file);
        const std::string unused = R"("5":"<unused_5>")";
        text.replace(text.find(unused), unused.size(), R"("5":"<blank>","128":"<blank>")");
        writeText(file, text);
        return text;
    }
};

TEST_F(MultilingualDownloadTests, LanguageCodesMapToTheirFamily) {
    for (const char* code : {"EN-us", "english", "Deutsch", "pt_BR", "itx", "fr", "es"}) {
        EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    }
    for (const char* code : {"auto", "ja", "e", "zh-Hans", ""}) {
        EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
    }
}

TEST_F(MultilingualDownloadTests, AFolderWithMetadataIsUsedAsCachedWithoutARequest) {
    FakeHub hub(state_, hubRepository());
    hub.publish();
    writeText(variantFolder("latin/560ms") / "metadata.json", "{}");
    platform::ScopedLogCapture log;
    EXPECT_EQ(Manager::downloadVariant("es", 560, modelsRoot()), variantFolder("latin/560ms"));
    EXPECT_TRUE(logged(log, "Using cached multilingual variant at " + variantFolder("latin/560ms").string()));

    // Without a target folder the variant lives below the default models folder.
    state_.setEnv("XDG_DATA_HOME", (state_.root() / "data").string());
    const fs::path byDefault = state_.root() / "data" / "Sonarith" / "Models" / "nemotron-multilingual" / "latin" /
                               "1120ms";
    writeText(byDefault / "metadata.json", "{}");
    EXPECT_EQ(Manager::downloadVariant("fr", 1120), byDefault);
    EXPECT_EQ(hub.server.requestCount(), 0U);
}

TEST_F(MultilingualDownloadTests, TheFirstDownloadFetchesNoPackageFile) {
    FakeHub hub(state_, hubRepository());
    publish(hub, bandFolder("band"));
    platform::ScopedLogCapture log;
    const fs::path folder = Manager::downloadVariant("auto", 1120, modelsRoot());
    EXPECT_EQ(folder, variantFolder(kVariant));
    EXPECT_TRUE(logged(log, "Downloading multilingual variant multilingual/1120ms (.mlmodelc only)..."));
    EXPECT_EQ(readText(folder / "tokenizer.json"), readText(bandFolder("band") / "tokenizer.json"));
    EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "encoder.mlpackage"));
    EXPECT_FALSE(fs::exists(folder / "notes.mlpackage.txt"));
    EXPECT_GT(hub.fileRequestCount(), 0U);
    for (const auto& request : hub.server.requests()) {
        EXPECT_EQ(request.path.find(".mlpackage"), std::string::npos) << request.path;
    }
}

TEST_F(MultilingualDownloadTests, OnlyABlankUnderAnotherDecimalIdIsCorrupt) {
    const fs::path metadata = bandFolder("band") / "metadata.json";  // blank id 128
    struct Case {
        const char* tokenizer;
        bool corrupt;
    };
    const std::vector<Case> cases{
        {R"({"128": "<blank>", "6": "x"})", false},
        {R"({"128": "<blank>", "5": "<blank>"})", true},
        {R"({"+5": "<blank>"})", true},
        {R"({"+128": "<blank>"})", false},
        {R"({"x7": "<blank>", "": "<blank>", "5": "<BLANK>"})", false},
        {R"({"5": "<blank>", "6": 6})", false},
        {R"(["<blank>", "<blank>"])", false},
        {R"({"5": "<blank>")", false},
    };
    for (const Case& item : cases) {
        const fs::path tokenizer = state_.root() / "tokenizer.json";
        writeText(tokenizer, item.tokenizer);
        EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(tokenizer, metadata), item.corrupt) << item.tokenizer;
    }
    writeText(state_.root() / "t.json", R"({"5": "<blank>"})");
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(state_.root() / "t.json", state_.root() / "none.json"));
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(state_.root() / "none.json", metadata));
}

TEST_F(MultilingualDownloadTests, ACorruptCachedTokenizerIsFetchedAgain) {
    FakeHub hub(state_, hubRepository());
    publish(hub, bandFolder("band"));
    const fs::path folder = Manager::downloadVariant("ja", 1120, modelsRoot());
    const fs::path tokenizer = folder / "tokenizer.json";
    corruptTokenizer(tokenizer);
    platform::ScopedLogCapture log;
    EXPECT_EQ(Manager::downloadVariant("zh-Hans", 1120, modelsRoot()), folder);
    EXPECT_TRUE(logged(log, "Cached tokenizer.json at " + tokenizer.string() +
                                " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file"));
    EXPECT_TRUE(logged(log, "Repaired tokenizer.json for multilingual/1120ms"));
    EXPECT_EQ(readText(tokenizer), readText(bandFolder("band") / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(folder / "tokenizer.json.corrupt"));
    EXPECT_EQ(hub.fileRequestCount(std::string(kVariant) + "/tokenizer.json"), 2U);
}

TEST_F(MultilingualDownloadTests, AFailedRepairKeepsTheCachedTokenizer) {
    FakeHub hub(state_, hubRepository());
    publish(hub, bandFolder("band"));
    const fs::path folder = Manager::downloadVariant("auto", 1120, modelsRoot());
    const fs::path tokenizer = folder / "tokenizer.json";
    const std::string corrupt = corruptTokenizer(tokenizer);
    tolvane::testing::HttpTestResponse missing;
    missing.status = 404;
    hub.server.on("GET", hub.fileURLPath(std::string(kVariant) + "/tokenizer.json"), missing);
    platform::ScopedLogCapture log;
    EXPECT_EQ(Manager::downloadVariant("auto", 1120, modelsRoot()), folder);
    const std::string warning = loggedStartingWith(log, "Could not re-download tokenizer.json (");
    EXPECT_TRUE(warning.ends_with("); keeping the cached copy")) << warning;
    EXPECT_GT(warning.size(), std::string("Could not re-download tokenizer.json (); keeping the cached copy").size());
    EXPECT_EQ(readText(tokenizer), corrupt);
    EXPECT_FALSE(fs::exists(folder / "tokenizer.json.corrupt"));
}

TEST_F(MultilingualDownloadTests, TwoSessionsOnADownloadedSetRunAtOnce) {
    // "hello" and "world" read as German words in this copy of the variant.
    const fs::path published = bandFolder("german");
    std::string pieces = readText(published / "tokenizer.json");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\xE2\x96\x81hello", "\xE2\x96\x81hallo"},
                                   {"\xE2\x96\x81world", "\xE2\x96\x81welt"}}) {
        pieces.replace(pieces.find(from), from.size(), to);
    }
    writeText(published / "tokenizer.json", pieces);
    FakeHub hub(state_, hubRepository());
    publish(hub, published);

    const SharedNemotronMultilingualModels shared = Manager::downloadAndPreloadShared("auto", 1120, modelsRoot());
    Manager first;
    Manager second;
    first.loadFromShared(shared);
    second.loadFromShared(shared);

    std::vector<float> german(3 * kChunk1120, 0.0f);
    addBandTone(german, int(testmodels::kBandGermanTagId), 0.30, 0.32);
    BandCodedSpeech words;
    words.say("hello", 1.40).say("world", 1.90);
    const std::vector<float> rendered = words.render(3 * kChunk1120);
    for (std::size_t k = 0; k < german.size(); ++k) german[k] += rendered[k];
    BandCodedSpeech other;
    other.say("quick", 0.50).say("brown", 1.30).say("fox", 2.90);

    std::string secondText;
    std::thread background([&] {
        (void)second.process(other.render(3 * kChunk1120));
        secondText = second.finish();
    });
    first.reset();
    first.setLanguage(std::nullopt);
    first.setAppendTerminalPunctuation(true);
    EXPECT_EQ(first.process(german), "");
    const Manager::FinishResult result = first.finishWithTokenTimings();
    background.join();

    EXPECT_EQ(result.text, "Hallo welt.");
    EXPECT_EQ(first.lastDecodeStats().detectedLanguage, "de");
    ASSERT_EQ(result.timings.size(), 2U);
    for (const TokenTiming& timing : result.timings) {
        const double frames = timing.startTime / 0.08;
        EXPECT_NEAR(frames, std::round(frames), 1e-6) << timing.startTime;
    }
    EXPECT_EQ(secondText, "quick brown fox");
}

}  // namespace
}  // namespace sonarith
