#include "speech/hub/ModelHubIncludeRules.hpp"

#include "platform/net/HttpClient.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <map>

namespace sonarith {
namespace {

using tolvane::testing::HttpTestResponse;
using tolvane::testing::HttpTestServer;

struct RuleCase {
    std::string path;
    bool isDirectory;
    bool expected;
};

void checkRule(const ModelHubIncludeRules::Include& rule, const std::vector<RuleCase>& cases) {
    for (const RuleCase& c : cases) {
        EXPECT_EQ(rule(c.path, c.isDirectory), c.expected) << (c.isDirectory ? "directory " : "file ") << c.path;
    }
}

const std::set<std::string> kRequired = {"Model.mlmodelc", "vocab.json"};

TEST(ModelHubIncludeRulesTest, patternsFromRequiredNames) {
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(ModelHubIncludeRules::includePatterns(std::nullopt, kRequired)),
              (std::vector<std::string>{"Model.mlmodelc/", "vocab.json/"}));
    EXPECT_EQ(sorted(ModelHubIncludeRules::includePatterns("small", kRequired)),
              (std::vector<std::string>{"small/Model.mlmodelc/", "small/vocab.json/"}));
}

TEST(ModelHubIncludeRulesTest, ruleWithoutSubPath) {
    checkRule(ModelHubIncludeRules::repoIncludeRule(std::nullopt,
                                                    ModelHubIncludeRules::includePatterns(std::nullopt, kRequired)),
              {
                  {"Model.mlmodelc", true, true},
                  {"Model.mlmodelc/weights", true, true},
                  {"Model.mlmodelc/weights/weight.bin", false, true},
                  {"Model.mlmodelc/coremldata.bin", false, true},
                  {"vocab.json", false, true},
                  {"config.json", false, true},
                  {"notes.txt", false, true},
                  {"deep/inside/other.json", false, true},
                  {"README.md", false, false},
                  {"weights.bin", false, false},
                  {"Other.mlmodelc", true, false},
                  {"extras", true, false},
                  {"Model.mlmodelcX", true, false},
              });
    // Folders on the way to a nested required name are descended.
    checkRule(ModelHubIncludeRules::repoIncludeRule(std::nullopt, {"encoder/encoder_int8.mlmodelc/"}),
              {{"encoder", true, true},
               {"encoder/encoder_int8.mlmodelc", true, true},
               {"encoder/encoder_fp16.mlmodelc", true, false},
               {"encoder/x.bin", false, false}});
    // No pattern takes everything.
    checkRule(ModelHubIncludeRules::repoIncludeRule(std::nullopt, {}),
              {{"anything", true, true}, {"README.md", false, true}});
}

TEST(ModelHubIncludeRulesTest, ruleWithSubPath) {
    checkRule(ModelHubIncludeRules::repoIncludeRule("small", ModelHubIncludeRules::includePatterns("small", kRequired)),
              {
                  {"small", true, true},
                  {"small/data", true, true},
                  {"small/Model.mlmodelc", true, true},
                  {"small/Model.mlmodelc/weights", true, true},
                  {"small/Other.mlmodelc", true, false},
                  {"small/Model.mlmodelc/weights/weight.bin", false, true},
                  {"small/Other.mlmodelc/weight.bin", false, false},
                  {"small/vocab.json", false, true},
                  {"small/tokenizer.model", false, true},
                  {"small/weights.bin", false, true},
                  {"small/data/more.json", false, true},
                  {"small/readme.txt", false, false},
                  {"vocab.json", false, false},
                  {"large", true, false},
                  {"large/x.json", false, false},
                  {"smaller/x.json", false, false},
              });
    // Without patterns a model folder below the sub-path is descended like any folder.
    checkRule(ModelHubIncludeRules::repoIncludeRule("small", {}),
              {{"small/Other.mlmodelc", true, true},
               {"small/readme.txt", false, true},
               {"other", true, false},
               {"vocab.json", false, false}});
}

TEST(ModelHubIncludeRulesTest, subFolderAndLegacyRules) {
    const auto everything = ModelHubIncludeRules::subFolderIncludeRule(nullptr);
    EXPECT_TRUE(everything("x", true));
    const auto skipping =
        ModelHubIncludeRules::subFolderIncludeRule([](const std::string& p) { return p.rfind("skip", 0) == 0; });
    EXPECT_FALSE(skipping("skip/me", true));
    EXPECT_TRUE(skipping("keep/me.bin", false));

    ModelCache::LegacyCacheContents contents{{"Model.mlmodelc", "nested/Deep.mlmodelc"}, {"vocab.json", "cfg/a.json"}};
    checkRule(ModelHubIncludeRules::legacyIncludeRule("sub", contents),
              {
                  {"sub/Model.mlmodelc", true, true},
                  {"sub/Model.mlmodelc/weights/weight.bin", false, true},
                  {"sub/vocab.json", false, true},
                  {"sub/nested", true, true},
                  {"sub/nested/Deep.mlmodelc/model.mil", false, true},
                  {"sub/nested/other.bin", false, false},
                  {"sub/cfg", true, true},
                  {"sub/cfg/a.json", false, true},
                  {"sub/cfg/b.json", false, false},
                  {"sub/Model.mlmodelcX", true, false},
                  {"sub/other", true, false},
              });
    // The folder itself was a model folder: everything belongs to it.
    checkRule(ModelHubIncludeRules::legacyIncludeRule(std::nullopt, {{""}, {}}),
              {{"anything", true, true}, {"a/b.bin", false, true}});
}

// A small hub serving tree listings from a map of folder → entries.
class FakeHub {
public:
    explicit FakeHub(tolvane::testing::TempState& state) { state.setEnv("REGISTRY_URL", server_.baseURL()); }

    void folder(const std::string& repo, const std::string& folder, const std::string& entries) {
        const std::string path = "/api/models/" + repo + "/tree/main" + (folder.empty() ? "" : "/" + folder);
        HttpTestResponse response = HttpTestResponse::text(200, "[" + entries + "]");
        response.contentType = "application/json";
        server_.on("GET", path, response);
    }

    [[nodiscard]] ModelHubIncludeRules::Lister lister(const std::string& repo) {
        return [this, repo](std::string_view startingAt, const ModelHubIncludeRules::Include& include) {
            return HFTreeLister::listTree(repo, "main", startingAt, include, HFTreeLister::fetch(client_));
        };
    }

    [[nodiscard]] std::size_t requestCount() const { return server_.requestCount(); }

private:
    HttpTestServer server_;
    platform::HttpClient client_;
};

std::string fileEntry(const std::string& path, int size) {
    return R"({"type":"file","path":")" + path + R"(","size":)" + std::to_string(size) +
           R"(,"oid":"0123456789abcdef0123456789abcdef01234567"})";
}

std::string dirEntry(const std::string& path) { return R"({"type":"directory","path":")" + path + R"("})"; }

std::vector<std::string> paths(const std::vector<RemoteFile>& files) {
    std::vector<std::string> result;
    for (const RemoteFile& file : files) {
        result.push_back(file.path);
    }
    return result;
}

TEST(ModelHubIncludeRulesTest, legacyListingWithoutSubPath) {
    tolvane::testing::TempState state;
    FakeHub hub(state);
    const std::string repo = "Ketterby/demo-coreml";
    hub.folder(repo, "",
               dirEntry("Model.mlmodelc") + "," + fileEntry("vocab.json", 10) + "," + fileEntry("README.md", 5) + "," +
                   dirEntry("extras"));
    hub.folder(repo, "Model.mlmodelc", fileEntry("Model.mlmodelc/coremldata.bin", 3) + "," +
                                           dirEntry("Model.mlmodelc/weights"));
    hub.folder(repo, "Model.mlmodelc/weights", fileEntry("Model.mlmodelc/weights/weight.bin", 7));
    hub.folder(repo, "extras", fileEntry("extras/a.txt", 1));

    const std::vector<RemoteFile> listed = {RemoteFile{"vocab.json", 10, std::nullopt}};

    // Nothing to adopt: the listed files unchanged, no request.
    EXPECT_EQ(ModelHubIncludeRules::filesForLegacyAdoption(listed, std::nullopt, std::nullopt, true, hub.lister(repo)),
              listed);
    EXPECT_EQ(hub.requestCount(), 0u);

    const ModelCache::LegacyCacheContents legacy{{"Model.mlmodelc"}, {"vocab.json", "old.bin"}};
    const auto offered =
        ModelHubIncludeRules::filesForLegacyAdoption(listed, legacy, std::nullopt, true, hub.lister(repo));
    EXPECT_EQ(paths(offered), (std::vector<std::string>{"vocab.json", "Model.mlmodelc/coremldata.bin",
                                                        "Model.mlmodelc/weights/weight.bin"}));
    EXPECT_EQ(offered.front(), listed.front());  // the caller's record wins over the relisted one
    EXPECT_EQ(offered[2].size, 7);
    // The extras folder was never looked at.
    EXPECT_EQ(hub.requestCount(), 3u);
}

TEST(ModelHubIncludeRulesTest, subPathRootFilesAreLookedForAtTheRoot) {
    tolvane::testing::TempState state;
    FakeHub hub(state);
    const std::string repo = "Ketterby/parent-coreml";
    hub.folder(repo, "", fileEntry("vocab.json", 4) + "," + fileEntry("other.json", 4) + "," + dirEntry("small"));
    hub.folder(repo, "small", dirEntry("small/Model.mlmodelc") + "," + fileEntry("small/weights.bin", 9));
    hub.folder(repo, "small/Model.mlmodelc", fileEntry("small/Model.mlmodelc/model.mil", 2));

    const ModelCache::LegacyCacheContents legacy{{"Model.mlmodelc"}, {"vocab.json"}};
    const std::vector<RemoteFile> listed = {RemoteFile{"small/weights.bin", 9, std::nullopt}};

    EXPECT_EQ(paths(ModelHubIncludeRules::filesForLegacyAdoption(listed, legacy, "small", false, hub.lister(repo))),
              (std::vector<std::string>{"small/weights.bin", "small/Model.mlmodelc/model.mil"}));
    EXPECT_EQ(paths(ModelHubIncludeRules::filesForLegacyAdoption(listed, legacy, "small", true, hub.lister(repo))),
              (std::vector<std::string>{"small/weights.bin", "small/Model.mlmodelc/model.mil", "vocab.json"}));

    // Root-file completion of the download's own listing.
    const std::size_t before = hub.requestCount();
    const std::vector<RemoteFile> withVocab = {RemoteFile{"small/vocab.json", 4, std::nullopt}};
    EXPECT_EQ(ModelHubIncludeRules::completedWithRootFiles(withVocab, kRequired, hub.lister(repo)), withVocab);
    EXPECT_EQ(hub.requestCount(), before);

    const std::vector<RemoteFile> withoutVocab = {RemoteFile{"small/Model.mlmodelc/model.mil", 2, std::nullopt}};
    EXPECT_EQ(paths(ModelHubIncludeRules::completedWithRootFiles(withoutVocab, kRequired, hub.lister(repo))),
              (std::vector<std::string>{"small/Model.mlmodelc/model.mil", "vocab.json"}));
    EXPECT_EQ(hub.requestCount(), before + 1);  // the root only
    EXPECT_EQ(ModelHubIncludeRules::missingRootNames(withoutVocab, {"Model.mlmodelc", "Other.mlpackage", "vocab.json"}),
              std::set<std::string>{"vocab.json"});
}

}  // namespace
}  // namespace sonarith
