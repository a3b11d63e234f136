#include "core/dictation/Dictation.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<AIFormatterProfileMatchKind, Dictation::ProcessingMode,
                                       Dictation::DictationStatus>();
}

}  // namespace
}  // namespace tolvane
