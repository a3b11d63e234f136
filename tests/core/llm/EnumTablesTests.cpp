#include "core/llm/ChatCompletion.hpp"
#include "core/llm/LLMConfigStore.hpp"
#include "core/llm/LLMError.hpp"
#include "core/llm/LLMProviderID.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<LLMError::Kind, LLMProviderID, LLMTaskGroup,
                                       LLMStructuredOutputCapability, LLMConfigStore::StoreError::Kind>();
}

}  // namespace
}  // namespace tolvane
