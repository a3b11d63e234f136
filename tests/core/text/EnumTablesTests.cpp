#include "core/text/VocabularyImportError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<VocabularyImportError::Kind>();
}

}  // namespace
}  // namespace tolvane
