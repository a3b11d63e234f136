#include "cli/ArgumentParserError.hpp"
#include "cli/CLIError.hpp"
#include "cli/CLILookupError.hpp"
#include "cli/CLIRetranscribeError.hpp"
#include "cli/CLITransformsError.hpp"
#include "cli/FeedbackCommand.hpp"
#include "cli/MeetingCorrectionCLIError.hpp"
#include "cli/QuickPromptCLIError.hpp"
#include "cli/VocabError.hpp"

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
