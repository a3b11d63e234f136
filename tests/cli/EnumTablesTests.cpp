#include "cli/commands/feedback/FeedbackCommand.hpp"
#include "cli/commands/vocab/VocabError.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIError.hpp"
#include "cli/contract/CLILookupError.hpp"
#include "cli/contract/CLIRetranscribeError.hpp"
#include "cli/contract/CLITransformsError.hpp"
#include "cli/contract/MeetingCorrectionCLIError.hpp"
#include "cli/contract/QuickPromptCLIError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<RetranscribeRecordKind, FeedbackCategoryArg, CLIRetranscribeError::Kind,
                                       CLILookupError::Kind, CLIInputError::Kind, CLITransformsError::Kind,
                                       CLITransformHistoryError::Kind, QuickPromptCLIError::Kind, CLIError::Kind,
                                       MeetingCorrectionCLIError::Kind, CleanExit::Kind, VocabError::Kind>();
}

}  // namespace
}  // namespace tolvane
