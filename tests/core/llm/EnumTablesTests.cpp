#include "core/llm/ChatMessage.hpp"
#include "core/llm/LLMError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<ChatMessage::Role, LLMError::Kind>();
}

}  // namespace
}  // namespace tolvane
