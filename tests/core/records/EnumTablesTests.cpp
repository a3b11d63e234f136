#include "core/records/ChatMessage.hpp"
#include "core/records/PromptInferenceSettings.hpp"
#include "core/records/TranscriptionSourceType.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<ChatMessage::Role, PromptInferenceSettings::ThinkingMode,
                                       PromptInferenceSettings::ReasoningEffort, TranscriptionSourceType>();
}

}  // namespace
}  // namespace tolvane
