#include "core/media/MeetingImportError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<MeetingImportError::Kind>();
}

}  // namespace
}  // namespace tolvane
