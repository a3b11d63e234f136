#include "core/ask/AskAgent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::testing {
namespace {

using Role = ChatMessage::Role;

bool askWithinBudget(const std::vector<ChatMessage>& messages) {
    try {
        AskAgentBudget::validateInitial(messages);
        return true;
    } catch (const AskWorkspaceError& error) {
        EXPECT_EQ(error.kind(), AskWorkspaceError::Kind::contextTooLarge);
        EXPECT_EQ(error.description(),
                  "This conversation has reached its context budget. Start a new conversation to continue.");
        return false;
    }
}

// One user message whose content brings the wire form to `bytes` bytes:
// [{"role":"user","content":"..."}] takes 30 bytes around the content.
std::vector<ChatMessage> askMessageOfWireBytes(std::size_t bytes) {
    return {{Role::user, std::string(bytes - 30, 'x'), std::nullopt}};
}

TEST(AskAgentBudgetTests, CountIsCheckedBeforeSize) {
    EXPECT_TRUE(askWithinBudget({}));
    EXPECT_TRUE(askWithinBudget(std::vector<ChatMessage>(76, ChatMessage{Role::user, "a", std::nullopt})));
    EXPECT_FALSE(askWithinBudget(std::vector<ChatMessage>(77, ChatMessage{Role::user, "", std::nullopt})));
}

TEST(AskAgentBudgetTests, WireBytesAreMeasuredWithPlainSlashes) {
    EXPECT_TRUE(askWithinBudget(askMessageOfWireBytes(16'000)));
    EXPECT_FALSE(askWithinBudget(askMessageOfWireBytes(16'001)));

    // Each replaces 2 bytes of "x": a slash counts 1 byte, so 16,000 is kept
    // with one "x" more; a quote, a line feed and "é" count 2.
    struct Case {
        std::string text;
        bool fitsWithOneMore;
    };
    for (const auto& c : std::vector<Case>{{"/", true}, {"\"", false}, {"\n", false}, {"é", false}}) {
        auto messages = askMessageOfWireBytes(16'000);
        messages[0].content.replace(0, 2, c.text);
        EXPECT_TRUE(askWithinBudget(messages)) << c.text;
        messages[0].content += c.fitsWithOneMore ? "x" : "";
        EXPECT_TRUE(askWithinBudget(messages)) << c.text;
        messages[0].content += "x";
        EXPECT_FALSE(askWithinBudget(messages)) << c.text;
    }
}

TEST(AskAgentBudgetTests, OnlyAUserOverrideIsSentAndMeasured) {
    const std::vector<ChatMessage> messages{{Role::system, "rules", std::nullopt},
                                            {Role::user, "short", std::string(16'100, 'o')},
                                            {Role::assistant, "answer", std::string(16'100, 'o')}};
    const auto wire = AskAgentBudget::wireMessages(messages);
    ASSERT_EQ(wire.size(), 3U);
    EXPECT_EQ(wire[0], (std::map<std::string, std::string>{{"role", "system"}, {"content", "rules"}}));
    EXPECT_EQ(wire[1].at("content"), std::string(16'100, 'o'));
    EXPECT_EQ(wire[2], (std::map<std::string, std::string>{{"role", "assistant"}, {"content", "answer"}}));
    EXPECT_FALSE(askWithinBudget(messages));
    EXPECT_TRUE(askWithinBudget({messages[0], messages[2]}));
}

TEST(AskAgentBudgetTests, ErrorsDescribeThemselves) {
    EXPECT_EQ(AskAgentError::budgetExceeded("Ask answer exceeds limit").description(), "Ask answer exceeds limit");
    EXPECT_EQ(AskAgentError::invalidModelAction().caseName(), "invalidModelAction");
    EXPECT_EQ(AskWorkspaceError(AskWorkspaceError::Kind::tooManySources).description(),
              "Choose up to 32 recordings for one conversation.");
}

}  // namespace
}  // namespace tolvane::testing
