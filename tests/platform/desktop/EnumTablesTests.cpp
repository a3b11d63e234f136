#include "platform/desktop/PasteboardError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<PasteboardError::Kind>();
}

}  // namespace
}  // namespace platform
