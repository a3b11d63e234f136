#include "core/media/BinaryBootstrapError.hpp"
#include "core/media/MeetingImportError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<BinaryBootstrapError::Kind, MeetingImportError::Kind>();
}

}  // namespace
}  // namespace tolvane
