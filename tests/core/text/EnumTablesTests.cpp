#include "core/text/CustomWord.hpp"
#include "core/text/KeyAction.hpp"
#include "core/text/TextRefinementService.hpp"
#include "core/text/VocabularyImportError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<CustomWord::Source, KeyAction, TextRefinementPath,
                                       VocabularyImportError::Kind>();
}

}  // namespace
}  // namespace tolvane
