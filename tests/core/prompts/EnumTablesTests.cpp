#include "core/prompts/Prompt.hpp"
#include "core/prompts/PromptCollectionRepositoryError.hpp"
#include "core/prompts/PromptMeetingPolicy.hpp"
#include "core/prompts/PromptVersion.hpp"
#include "core/prompts/QuickPromptRepository.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<Prompt::Category, PromptCollectionRepositoryError::Kind,
                                       PromptMeetingPolicy::ScopeKind, PromptVersion::Origin,
                                       QuickPromptImport::Mode>();
}

}  // namespace
}  // namespace tolvane
