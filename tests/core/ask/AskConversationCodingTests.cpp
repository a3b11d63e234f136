#include "core/ask/AskConversation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>

namespace tolvane::testing {
namespace {

const UUID askSourceA = *UUID::fromString("00000000-0000-0000-0000-0000000000A1");
const UUID askSourceB = *UUID::fromString("00000000-0000-0000-0000-0000000000B2");

AskConversation sampleAskConversation() {
    AskConversation c;
    c.title = "Budget";
    AskContextSection section{UUID(), {askSourceA, askSourceB}, Date::fromSecondsSinceReferenceDate(0)};
    c.sections.push_back(section);
    AskMessage question{UUID(), section.id, AskMessage::Role::user, AskMessage::Status::complete, "What?", {}, {},
                        std::nullopt, std::nullopt, std::nullopt, Date::fromMillisecondsSince1970(1'790'000'000'123)};
    AskMessage answer = question;
    answer.id = UUID();
    answer.role = AskMessage::Role::assistant;
    answer.content = "Q1/Q2";
    answer.sourceRevisions = {{askSourceA, "aa"}, {askSourceB, "bb"}};
    answer.citations = {{askSourceA, "aa", 3, "Standup", Date::fromMillisecondsSince1970(1'000)}};
    answer.provider = AskProviderDisclosure{"openai", "OpenAI", "gpt", "api.openai.com", true};
    answer.activities = std::vector<AskActivity>{{UUID(), AskActivity::Tool::getSummary, AskActivity::Status::complete,
                                                  "Standup", std::nullopt, 1, 1, false}};
    answer.failureReason = "Stopped.";
    c.messages = {question, answer};
    c.createdAt = Date::fromMillisecondsSince1970(1'790'000'000'000);
    c.updatedAt = c.createdAt;
    return c;
}

TEST(AskConversationCodingTests, RoundTripsAndWritesTheStoredForms) {
    const AskConversation c = sampleAskConversation();
    const std::string text = encodeAskConversation(c);
    EXPECT_EQ(decodeAskConversation(text), c);

    const auto json = nlohmann::json::parse(text);
    const auto& question = json["messages"][0];
    for (const char* key : {"failureReason", "provider", "activities"}) EXPECT_FALSE(question.contains(key)) << key;
    EXPECT_EQ(json["sections"][0]["createdAt"], 0);
    EXPECT_EQ(json["messages"][1]["sourceRevisions"],
              nlohmann::json({askSourceA.uuidString(), "aa", askSourceB.uuidString(), "bb"}));
    EXPECT_EQ(json["messages"][1]["activities"][0]["tool"], "getSummary");
    EXPECT_EQ(json["messages"][0]["sourceRevisions"], nlohmann::json::array());
    EXPECT_NE(text.find("Q1\\/Q2"), std::string::npos);

    // Null optionals and lower-case UUIDs read as well.
    auto relaxed = json;
    relaxed["messages"][0]["failureReason"] = nullptr;
    relaxed["messages"][0]["provider"] = nullptr;
    relaxed["id"] = c.id.lowercasedString();
    relaxed["unknownKey"] = 1;
    EXPECT_EQ(decodeAskConversation(relaxed.dump()), c);
}

TEST(AskConversationCodingTests, RefusesMalformedDocumentsWhole) {
    const auto valid = nlohmann::json::parse(encodeAskConversation(sampleAskConversation()));
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    const std::vector<Case> cases{
        {"no draft", [](auto& j) { j.erase("draft"); }},
        {"null draft", [](auto& j) { j["draft"] = nullptr; }},
        {"system role", [](auto& j) { j["messages"][0]["role"] = "system"; }},
        {"done status", [](auto& j) { j["messages"][0]["status"] = "done"; }},
        {"fractional revision", [](auto& j) { j["revision"] = 1.5; }},
        {"huge timestamp", [](auto& j) { j["createdAt"] = 1e308; }},
        {"huge message timestamp", [](auto& j) { j["messages"][1]["createdAt"] = -1e300; }},
        {"revision beyond int64", [](auto& j) { j["revision"] = 9223372036854775808.0; }},
        {"unsigned beyond int64", [](auto& j) { j["revision"] = std::uint64_t{9223372036854775808ULL}; }},
        {"revision as text", [](auto& j) { j["revision"] = "1"; }},
        {"odd map", [](auto& j) { j["messages"][1]["sourceRevisions"].push_back(askSourceA.uuidString()); }},
        {"repeated map key",
         [](auto& j) {
             j["messages"][1]["sourceRevisions"] = {askSourceA.uuidString(), "x", askSourceA.uuidString(), "y"};
         }},
        {"bad uuid", [](auto& j) { j["sections"][0]["sourceIDs"][0] = "not-a-uuid"; }},
        {"unknown tool", [](auto& j) { j["messages"][1]["activities"][0]["tool"] = "get_summary"; }},
        {"provider without consent", [](auto& j) { j["messages"][1]["provider"].erase("requiresRemoteConsent"); }},
        {"boolean as integer", [](auto& j) { j["messages"][1]["citations"][0]["segmentIndex"] = true; }},
    };
    for (const auto& c : cases) {
        auto document = valid;
        c.change(document);
        EXPECT_THROW((void)decodeAskConversation(document.dump()), AskDecodingError) << c.name;
    }
    // A repeated key is refused although the parser would keep the last one.
    std::string repeated = valid.dump();
    repeated.insert(1, "\"draft\":\"x\",");
    EXPECT_THROW((void)decodeAskConversation(repeated), AskDecodingError);
    EXPECT_THROW((void)decodeAskConversation("{"), AskDecodingError);
}

TEST(AskConversationCodingTests, TimestampsRoundToTheMillisecondAndWholeFloatsAreIntegers) {
    auto json = nlohmann::json::parse(encodeAskConversation(sampleAskConversation()));
    json["createdAt"] = 0.0006;
    json["revision"] = 1e1;
    const AskConversation read = decodeAskConversation(json.dump());
    EXPECT_EQ(read.createdAt, Date::fromSecondsSinceReferenceDate(0.001));
    EXPECT_EQ(read.revision, 10);
}

TEST(AskConversationCodingTests, ReferencesDifferingInTitleStayDistinct) {
    const AskEvidenceReference a{askSourceA, "r", 1, "One", std::nullopt};
    AskEvidenceReference b = a;
    b.sourceTitle = "Two";
    EXPECT_NE(a, b);
    EXPECT_EQ((std::unordered_set<AskEvidenceReference>{a, b}.size()), 2U);
    AskConversation c = sampleAskConversation();
    EXPECT_EQ(c.activeSection(), &c.sections.back());
    c.sections.clear();
    EXPECT_EQ(c.activeSection(), nullptr);
}

TEST(AskConversationCodingTests, SourceRecordsRoundTrip) {
    const AskPassage passage{{askSourceA, "rev", 2, std::nullopt, std::nullopt}, "Hello", "Me", 0, 2400};
    EXPECT_EQ(decodeAskPassage(encodeAskPassage(passage)), passage);
    const AskSourceSnapshot snapshot{{askSourceA, "Standup", Date::fromMillisecondsSince1970(5), TranscriptionSourceType::meeting,
                                      42, {askSourceB}, "preview", true},
                                     "rev", 3, AskEvidenceStatus::available};
    EXPECT_EQ(decodeAskSourceSnapshot(encodeAskSourceSnapshot(snapshot)), snapshot);
    const AskSummary summary{askSourceB, askSourceA, "Summary", "Text", Date::fromMillisecondsSince1970(9), true};
    EXPECT_EQ(decodeAskSummary(encodeAskSummary(summary)), summary);
}

}  // namespace
}  // namespace tolvane::testing
