#include "core/prompts/QuickPromptBundle.hpp"
#include "core/prompts/QuickPromptRepository.hpp"
#include "core/store/DatabaseManager.hpp"
#include "base/JSONEncoder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "tests/core/store/StoreTestSupport.hpp"

namespace tolvane {
namespace {

const UUID bundleWhyID = *UUID::fromString("DE860BF2-E6B2-4E05-9A77-D678F68FA86D");

const JSONEncoder& bundleFileEncoder() {
    static const JSONEncoder encoder(
        {.pretty = true, .sortedKeys = true, .escapeSlashes = true, .dateForm = JSONDateForm::iso8601});
    return encoder;
}

QuickPromptBundle::ExportedQuickPrompt bundleEntry(UUID id, bool isBuiltIn, std::optional<std::string> group) {
    return {.id = id,
            .label = "Own label",
            .prompt = "Own text",
            .groupLabel = std::move(group),
            .sortOrder = 3,
            .isVisible = false,
            .isPinned = true,
            .isBuiltIn = isBuiltIn};
}

// A valid file with one entry, as a JSON value the cases below edit.
nlohmann::json validBundleFile() {
    return nlohmann::json::parse(R"({
      "schema": "tolvane.quick_prompts", "version": 1, "exportedAt": "2025-04-18T18:13:20Z",
      "prompts": [{"id": "de860bf2-e6b2-4e05-9a77-d678f68fa86d", "label": "Why?", "prompt": "Explain.",
                   "sortOrder": 1, "isVisible": true, "isPinned": true, "isBuiltIn": true}]})");
}

TEST(QuickPromptBundle, ExportOfPromptsLeavesOutAbsentKeysAndDates) {
    const Date when = Date::fromMillisecondsSince1970(1'745'000'000'000);
    QuickPrompt grouped{UUID(), "A", "a?", "GROUP", 0, true, false, false, when, when};
    QuickPrompt ungrouped{UUID(), "B", "b?", std::nullopt, 1, false, true, true, when, when};
    const auto bundle = QuickPromptBundle::fromPrompts({grouped, ungrouped}, when, std::nullopt);
    EXPECT_NO_THROW(bundle.validate());

    const auto file = nlohmann::json::parse(bundle.encoded(bundleFileEncoder()));
    EXPECT_FALSE(file.contains("appVersion"));
    EXPECT_EQ(file["schema"], "tolvane.quick_prompts");
    EXPECT_EQ(file["version"], 1);
    EXPECT_EQ(file["exportedAt"], "2025-04-18T18:13:20Z");
    ASSERT_EQ(file["prompts"].size(), 2u);
    EXPECT_EQ(file["prompts"][0]["groupLabel"], "GROUP");
    EXPECT_FALSE(file["prompts"][1].contains("groupLabel"));
    for (const auto& entry : file["prompts"]) {
        EXPECT_FALSE(entry.contains("createdAt"));
        EXPECT_FALSE(entry.contains("updatedAt"));
    }
    EXPECT_EQ(file["prompts"][1]["id"], ungrouped.id.uuidString());
    EXPECT_EQ(QuickPromptBundle::fromJSON(file), bundle);

    const auto withVersion = QuickPromptBundle::fromPrompts({}, when, "1.2.3");
    EXPECT_EQ(nlohmann::json::parse(withVersion.encoded(bundleFileEncoder()))["appVersion"], "1.2.3");

    const auto empty = QuickPromptBundle::fromPrompts({}, when, std::nullopt);
    EXPECT_NO_THROW(empty.validate());
    const auto emptyText = empty.encoded(bundleFileEncoder());
    EXPECT_NE(emptyText.find("\"prompts\" : []"), std::string::npos) << emptyText;
}

TEST(QuickPromptBundle, ValidationChecksSchemaThenVersion) {
    struct Case {
        std::string schema;
        std::int64_t version;
        std::optional<std::string> description;  // nullopt: valid
        std::string caseName;
    };
    const std::vector<Case> cases = {
        {"tolvane.quick_prompts", 1, std::nullopt, ""},
        {"Tolvane.quick_prompts", 1,
         "Not a Tolvane quick-prompts file (schema='Tolvane.quick_prompts', expected 'tolvane.quick_prompts').",
         "wrongSchema"},
        {"Tolvane.quick_prompts", 7,
         "Not a Tolvane quick-prompts file (schema='Tolvane.quick_prompts', expected 'tolvane.quick_prompts').",
         "wrongSchema"},
        {" tolvane.quick_prompts", 1,
         "Not a Tolvane quick-prompts file (schema=' tolvane.quick_prompts', expected 'tolvane.quick_prompts').",
         "wrongSchema"},
        {"tolvane.quick_prompts", 0, "Unsupported quick-prompts schema version 0; this build supports version 1.",
         "unsupportedVersion"},
        {"tolvane.quick_prompts", 2, "Unsupported quick-prompts schema version 2; this build supports version 1.",
         "unsupportedVersion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema + " v" + std::to_string(c.version));
        QuickPromptBundle bundle(Date(), std::nullopt, {});
        bundle.schema = c.schema;
        bundle.version = c.version;
        if (!c.description) {
            EXPECT_NO_THROW(bundle.validate());
            continue;
        }
        try {
            bundle.validate();
            ADD_FAILURE() << "validated";
        } catch (const QuickPromptBundleError& error) {
            EXPECT_EQ(error.description(), *c.description);
            EXPECT_EQ(error.caseName(), c.caseName);
            if (c.caseName == "unsupportedVersion") {
                EXPECT_EQ(error, QuickPromptBundleError::unsupportedVersion(c.version, 1));
                EXPECT_EQ(error.supportedVersion(), 1);
            } else {
                EXPECT_EQ(error, QuickPromptBundleError::wrongSchema(c.schema));
            }
        }
    }
}

TEST(QuickPromptBundle, DecodingIsStrictAboutRequiredKeysAndTypes) {
    using Edit = std::function<void(nlohmann::json&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"as written", [](nlohmann::json&) {}, true},
        {"appVersion null", [](nlohmann::json& f) { f["appVersion"] = nullptr; }, true},
        {"groupLabel null", [](nlohmann::json& f) { f["prompts"][0]["groupLabel"] = nullptr; }, true},
        {"unknown keys", [](nlohmann::json& f) { f["prompts"][0]["createdAt"] = "garbage"; f["extra"] = 1; }, true},
        {"integral float order", [](nlohmann::json& f) { f["prompts"][0]["sortOrder"] = 2.0; }, true},
        {"offset date", [](nlohmann::json& f) { f["exportedAt"] = "2025-04-18T20:13:20+02:00"; }, true},
        {"other schema and version", [](nlohmann::json& f) { f["schema"] = "x"; f["version"] = 9; }, true},
        {"exportedAt missing", [](nlohmann::json& f) { f.erase("exportedAt"); }, false},
        {"exportedAt not a date", [](nlohmann::json& f) { f["exportedAt"] = "yesterday"; }, false},
        {"isVisible missing", [](nlohmann::json& f) { f["prompts"][0].erase("isVisible"); }, false},
        {"id not a UUID", [](nlohmann::json& f) { f["prompts"][0]["id"] = "not-a-uuid"; }, false},
        {"sortOrder 1.5", [](nlohmann::json& f) { f["prompts"][0]["sortOrder"] = 1.5; }, false},
        {"sortOrder beyond 64 bits", [](nlohmann::json& f) { f["prompts"][0]["sortOrder"] = 1e19; }, false},
        {"isPinned as number", [](nlohmann::json& f) { f["prompts"][0]["isPinned"] = 1; }, false},
        {"version as text", [](nlohmann::json& f) { f["version"] = "1"; }, false},
        {"prompts missing", [](nlohmann::json& f) { f.erase("prompts"); }, false},
        {"top level array", [](nlohmann::json& f) { f = nlohmann::json::array({f}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = validBundleFile();
        c.edit(file);
        if (c.decodes) {
            EXPECT_NO_THROW((void)QuickPromptBundle::decode(file.dump()));
        } else {
            EXPECT_THROW((void)QuickPromptBundle::decode(file.dump()), QuickPromptBundleDecodingError);
        }
    }
    EXPECT_THROW((void)QuickPromptBundle::decode("{"), QuickPromptBundleDecodingError);

    // The failure names the value by its path in the file, in a sentence of our own.
    const auto detailOf = [](const std::string& data) {
        try {
            (void)QuickPromptBundle::decode(data);
        } catch (const QuickPromptBundleDecodingError& error) {
            return error.detail();
        }
        return std::string("decoded");
    };
    auto wrongBoolean = validBundleFile();
    wrongBoolean["prompts"][0]["isVisible"] = "yes";
    EXPECT_EQ(detailOf(wrongBoolean.dump()), "The value at prompts[0].isVisible is not a boolean.");
    auto missingLabel = validBundleFile();
    missingLabel["prompts"][0].erase("label");
    EXPECT_EQ(detailOf(missingLabel.dump()), "The value at prompts[0].label is missing.");
    auto textVersion = validBundleFile();
    textVersion["version"] = "1";
    EXPECT_EQ(detailOf(textVersion.dump()), "The value at version is not an integer.");
    EXPECT_EQ(detailOf("{"), "The file is not valid JSON.");
    EXPECT_EQ(detailOf("[]"), "The file does not hold a JSON object.");

    auto file = validBundleFile();
    file["prompts"][0]["groupLabel"] = nullptr;
    const auto bundle = QuickPromptBundle::decode(file.dump());
    EXPECT_EQ(bundle.appVersion, std::nullopt);
    ASSERT_EQ(bundle.prompts.size(), 1u);
    EXPECT_EQ(bundle.prompts[0].id, bundleWhyID);
    EXPECT_EQ(bundle.prompts[0].groupLabel, std::nullopt);
    EXPECT_EQ(bundle.exportedAt, *Date::fromISO8601("2025-04-18T18:13:20Z"));
}

TEST(QuickPromptBundle, MaterializeKeepsBuiltInOnlyForBuiltInIDsAndStampsNow) {
    const Date now = Date::fromMillisecondsSince1970(1'800'000'000'123);
    QuickPromptBundle bundle(Date::fromMillisecondsSince1970(0), std::nullopt,
                             {bundleEntry(UUID(), true, "G"), bundleEntry(bundleWhyID, true, std::nullopt),
                              bundleEntry(bundleWhyID, false, std::nullopt)});
    const auto prompts = bundle.materialized(now);
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_FALSE(prompts[0].isBuiltIn);
    EXPECT_TRUE(prompts[1].isBuiltIn);
    EXPECT_FALSE(prompts[2].isBuiltIn);
    const auto& why = prompts[1];
    EXPECT_EQ(why.id, bundleWhyID);
    EXPECT_EQ(why.label, "Own label");
    EXPECT_EQ(why.prompt, "Own text");
    EXPECT_EQ(why.sortOrder, 3);
    EXPECT_FALSE(why.isVisible);
    EXPECT_TRUE(why.isPinned);
    EXPECT_EQ(prompts[0].groupLabel, "G");
    for (const auto& prompt : prompts) {
        EXPECT_EQ(prompt.createdAt, now);
        EXPECT_EQ(prompt.updatedAt, now);
    }
    EXPECT_EQ(QuickPromptBundle::materialize(bundle.prompts[1], now), why);
}

TEST(QuickPromptBundle, ExportedStoreImportsBackUnchanged) {
    tolvane::testing::TemplateLibrary library;
    DatabaseManager manager{library.path()};
    QuickPromptRepository repository{manager.dbQueue()};
    const Date when = Date::fromMillisecondsSince1970(1000);
    repository.save(QuickPrompt{UUID(), "Mine", "mine?", "  Custom ", 0, true, false, false, when, when});
    repository.save(QuickPrompt{UUID(), "Pinned", "pinned?", std::nullopt, 0, true, true, false, when, when});
    const auto stored = repository.fetchAll();

    const auto text = QuickPromptBundle::fromPrompts(stored, Date(), std::nullopt).encoded(bundleFileEncoder());
    const auto bundle = QuickPromptBundle::decode(text);
    bundle.validate();
    const Date importTime = Date::fromMillisecondsSince1970(2000);
    const auto summary =
        repository.applyImport(bundle.materialized(importTime), importTime, QuickPromptImport::Mode::merge, false);
    EXPECT_EQ(summary, (QuickPromptImport::Summary{0, 0, 0, static_cast<std::int64_t>(stored.size())}));
    EXPECT_EQ(repository.fetchAll(), stored);
}

}  // namespace
}  // namespace tolvane
